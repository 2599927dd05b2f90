/*
 * A program that uses an installed Ri3zed, as another project would, and
 * calls all five functions. It encrypts a message with DesEnc under random
 * key bytes and decrypts it with DesDec; it takes an index from GetIndexKey
 * and does the same with ZuEnc and ZuDec under the library's key file. No
 * key is ever printed.
 *
 * The triple-DES pair needs a key file: the one RI3ZED_KEYS names, or else
 * the build's default (Ri3zed.keys beside the library, unless the build was
 * configured with another; `ri3zed keys check` names it). When RI3ZED_KEYS is
 * unset or empty and no key file is deployed, the consumer says so and skips
 * that pair; when RI3ZED_KEYS names a file the library cannot use, it fails.
 *
 * Exit status: 0 when every round trip it could make holds, 1 otherwise.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <Ri3zed.h>

static const char message[] = "a consumer of the installed Ri3zed";
#define MESSAGE_LENGTH ((int32_t)(sizeof message - 1))
#define PADDED_LENGTH ((MESSAGE_LENGTH + 7) / 8 * 8)

/* Clears a secret in a way the compiler may not drop as a dead store, as it
 * may drop a memset of memory that is not read again. */
static void wipe(void* data, size_t size) {
    volatile unsigned char* byte = data;
    while (size-- > 0) *byte++ = 0;
}

static int read_random(unsigned char* bytes, size_t size) {
    FILE* source = fopen("/dev/urandom", "rb");
    if (source == NULL) return 0;
    size_t got = fread(bytes, 1, size, source);
    fclose(source);
    return got == size;
}

/* Whether plain is the message followed by pad_byte up to PADDED_LENGTH. */
static int check_round_trip(const char* pair, const unsigned char* cipher,
                            const unsigned char* plain, int32_t cipher_length, int32_t plain_length,
                            unsigned char pad_byte) {
    if (cipher_length != PADDED_LENGTH || plain_length != PADDED_LENGTH) {
        fprintf(stderr, "consumer: %s lengths %d and %d, expected %d\n", pair, (int)cipher_length,
                (int)plain_length, (int)PADDED_LENGTH);
        return 0;
    }
    if (memcmp(cipher, message, (size_t)MESSAGE_LENGTH) == 0) {
        fprintf(stderr, "consumer: %s left the message as it was\n", pair);
        return 0;
    }
    if (memcmp(plain, message, (size_t)MESSAGE_LENGTH) != 0) {
        fprintf(stderr, "consumer: %s did not give the message back\n", pair);
        return 0;
    }
    for (int32_t i = MESSAGE_LENGTH; i < PADDED_LENGTH; ++i) {
        if (plain[i] != pad_byte) {
            fprintf(stderr, "consumer: %s did not pad the final block with 0x%02x\n", pair,
                    pad_byte);
            return 0;
        }
    }
    printf("consumer: %s round trip of %d bytes ok\n", pair, (int)MESSAGE_LENGTH);
    return 1;
}

static int des_round_trip(void) {
    unsigned char key[8];
    unsigned char cipher[sizeof message + 8];
    unsigned char plain[sizeof message + 8];

    if (!read_random(key, sizeof key)) {
        wipe(key, sizeof key);
        fprintf(stderr, "consumer: cannot read random bytes for the key\n");
        return 0;
    }
    int32_t cipher_length = DesEnc((const unsigned char*)message, MESSAGE_LENGTH, cipher, key);
    int32_t plain_length = cipher_length < 0 ? -1 : DesDec(cipher, cipher_length, plain, key);
    wipe(key, sizeof key);
    return check_round_trip("DesEnc/DesDec", cipher, plain, cipher_length, plain_length, 0x00);
}

static int zu_round_trip(void) {
    unsigned char cipher[sizeof message + 8];
    unsigned char plain[sizeof message + 8];

    const int32_t index = GetIndexKey();
    if (index < 0 || index > 31) {
        fprintf(stderr, "consumer: GetIndexKey gave %d, outside 0..31\n", (int)index);
        return 0;
    }
    int32_t cipher_length = ZuEnc((const unsigned char*)message, MESSAGE_LENGTH, cipher, index);
    if (cipher_length < 0) {
        const char* named = getenv("RI3ZED_KEYS");
        if (named != NULL && *named != '\0') {
            fprintf(stderr,
                    "consumer: ZuEnc returned -1: the library cannot use the key file that "
                    "RI3ZED_KEYS names (ri3zed keys check says why)\n");
            return 0;
        }
        printf(
            "consumer: ZuEnc/ZuDec skipped: no key file deployed (set RI3ZED_KEYS, or deploy "
            "the one `ri3zed keys check` names)\n");
        return 1;
    }
    int32_t plain_length = ZuDec(cipher, cipher_length, plain, index);
    return check_round_trip("ZuEnc/ZuDec", cipher, plain, cipher_length, plain_length, ' ');
}

int main(void) {
    int des_ok = des_round_trip();
    int zu_ok = zu_round_trip();
    return des_ok && zu_ok ? 0 : 1;
}
