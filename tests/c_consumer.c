/* The public header compiled as strict C99 by a C host, and the installed
 * library linked and called. */
#include <Ri3zed.h>
#include <string.h>

int main(void) {
    static const unsigned char key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    static const unsigned char plain[8] = {'N', 'o', 'w', ' ', 'i', 's', ' ', 't'};
    static const unsigned char expected[8] = {0x3f, 0xa4, 0x0e, 0x8a, 0x98, 0x4d, 0x48, 0x15};
    unsigned char cipher[8];
    int32_t index = GetIndexKey();
    if (DesEnc(plain, (int32_t)sizeof plain, cipher, key) != 8) return 1;
    if (memcmp(cipher, expected, sizeof cipher) != 0) return 2;
    if (DesDec(cipher, 8, cipher, key) != 8 || memcmp(cipher, plain, sizeof plain) != 0) return 3;
    if (index < 0 || index > 31) return 4;
    if (ZuEnc(plain, 8, cipher, 32) != -1 || ZuDec(plain, 8, cipher, -1) != -1) return 5;
    return 0;
}
