/*
 * A program that uses an installed Ri3zed, as another project would: it
 * encrypts a message with DesEnc under random key bytes, decrypts it with
 * DesDec and checks that the message comes back. The key is never printed.
 *
 * Exit status: 0 when the round trip holds, 1 otherwise.
 */
#include <stdio.h>
#include <string.h>

#include <Ri3zed.h>

static int read_random(unsigned char* bytes, size_t size) {
    FILE* source = fopen("/dev/urandom", "rb");
    if (source == NULL) return 0;
    size_t got = fread(bytes, 1, size, source);
    fclose(source);
    return got == size;
}

int main(void) {
    static const char message[] = "a consumer of the installed Ri3zed";
    const int32_t message_length = (int32_t)(sizeof message - 1);
    const int32_t padded_length = (message_length + 7) / 8 * 8;
    unsigned char key[8];
    unsigned char cipher[sizeof message + 8];
    unsigned char plain[sizeof message + 8];

    if (!read_random(key, sizeof key)) {
        fprintf(stderr, "consumer: cannot read random bytes for the key\n");
        return 1;
    }
    int32_t cipher_length = DesEnc((const unsigned char*)message, message_length, cipher, key);
    int32_t plain_length = cipher_length < 0 ? -1 : DesDec(cipher, cipher_length, plain, key);
    memset(key, 0, sizeof key);

    if (cipher_length != padded_length || plain_length != padded_length) {
        fprintf(stderr, "consumer: lengths %d and %d, expected %d\n", (int)cipher_length,
                (int)plain_length, (int)padded_length);
        return 1;
    }
    if (memcmp(plain, message, (size_t)message_length) != 0) {
        fprintf(stderr, "consumer: DesDec did not give the message back\n");
        return 1;
    }
    for (int32_t i = message_length; i < padded_length; ++i) {
        if (plain[i] != 0x00) {
            fprintf(stderr, "consumer: the final block is not padded with zero bytes\n");
            return 1;
        }
    }
    printf("consumer: DesEnc/DesDec round trip of %d bytes ok\n", (int)message_length);
    return 0;
}
