/*
 * A minimal host of the library: encrypts a message with DesEnc under a
 * fresh random key, decrypts it with DesDec, and prints both in hex. The key
 * itself is never printed.
 */
#include <stdio.h>
#include <string.h>

#include <Ri3zed.h>

/* Clears a secret in a way the compiler may not drop as a dead store, as it
 * may drop a memset of memory that is not read again. */
static void wipe(void* data, size_t size) {
    volatile unsigned char* byte = data;
    while (size-- > 0) *byte++ = 0;
}

static void print_hex(const char* label, const unsigned char* bytes, int32_t length) {
    printf("%s", label);
    for (int32_t i = 0; i < length; ++i) printf("%02x", bytes[i]);
    printf("\n");
}

int main(int argc, char** argv) {
    const char* message = argc > 1 ? argv[1] : "Hello from a Ri3zed host";
    size_t message_length = strlen(message);
    unsigned char plain[256];
    unsigned char cipher[sizeof plain];
    unsigned char key[8];

    if (message_length > sizeof plain - 8) {
        fprintf(stderr, "round_trip: message longer than %u bytes\n", (unsigned)(sizeof plain - 8));
        return 2;
    }
    FILE* random = fopen("/dev/urandom", "rb");
    size_t got = random == NULL ? 0 : fread(key, 1, sizeof key, random);
    if (random != NULL) fclose(random);
    if (got != sizeof key) {
        wipe(key, sizeof key);
        fprintf(stderr, "round_trip: cannot read /dev/urandom\n");
        return 1;
    }

    memcpy(plain, message, message_length);
    int32_t cipher_length = DesEnc(plain, (int32_t)message_length, cipher, key);
    int32_t plain_length = DesDec(cipher, cipher_length, plain, key);
    wipe(key, sizeof key);

    print_hex("plain   ", (const unsigned char*)message, (int32_t)message_length);
    print_hex("cipher  ", cipher, cipher_length);
    print_hex("decoded ", plain, plain_length);
    int same =
        plain_length >= (int32_t)message_length && memcmp(plain, message, message_length) == 0;
    printf("%s\n", same ? "round trip ok" : "round trip FAILED");
    return same ? 0 : 1;
}
