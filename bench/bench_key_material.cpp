// DES_set_odd_parity and DES_is_weak_key are deprecated with the rest of
// OpenSSL's low-level DES interface, and are exactly what is needed here.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_keys.hpp"

namespace ri3zed_bench {
namespace {

void draw_key(unsigned char* key) {
    auto* block = reinterpret_cast<DES_cblock*>(key);
    do {
        if (RAND_bytes(key, 8) != 1) {
            std::fprintf(stderr, "ri3zed_bench: RAND_bytes failed\n");
            std::exit(EXIT_FAILURE);
        }
        // Parity comes before the weak-key test because OpenSSL compares against a table of
        // odd-parity keys, so a raw weak key with other parity bits would slip through.
        DES_set_odd_parity(block);
    } while (DES_is_weak_key(block) != 0);
}

// Advances the caller's cursor by 16 and writes no terminator; a byte 0x3a becomes "3a".
void append_hex(char*& cursor, const unsigned char* key) {
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        *cursor++ = digits[key[i] >> 4];
        *cursor++ = digits[key[i] & 0x0f];
    }
}

}  // namespace

void draw_keys(BenchKeys& keys) {
    draw_key(keys.single_key);
    for (auto& key : keys.index_keys) draw_key(key);
    keys.triple.index = 0;
    unsigned char* bundle = keys.triple.bundle;
    std::memcpy(bundle, keys.index_keys[keys.triple.index], 8);
    // With K1 equal to K2, encrypt-decrypt-encrypt collapses to single DES, so K2 is redrawn until
    // it differs.
    do {
        draw_key(bundle + 8);
    } while (std::memcmp(bundle, bundle + 8, 8) == 0);
    // The third key repeats K1, making the bundle two-key triple DES in 24 bytes.
    std::memcpy(bundle + 16, bundle, 8);
}

std::size_t key_file_text(const BenchKeys& keys, char* text) {
    // "NAME KEY" lines: 0 to 31, then second.
    char* cursor = text;
    for (int entry = 0; entry < index_key_count; ++entry) {
        // The longest prefix, "31 " and its terminator, takes 4 of the 8 bytes; the cursor stops
        // on the terminator, which the hex digits then overwrite.
        cursor += std::snprintf(cursor, 8, "%d ", entry);
        append_hex(cursor, keys.index_keys[entry]);
        *cursor++ = '\n';
    }
    std::memcpy(cursor, "second ", 7);
    cursor += 7;
    append_hex(cursor, keys.triple.second_key());
    *cursor++ = '\n';
    // The text has no terminating null, so callers must use this length: 10 * 19 + 22 * 20 + 24 =
    // 654 bytes.
    return static_cast<std::size_t>(cursor - text);
}

// Unlike a plain memset, OPENSSL_cleanse is not optimised away when the keys are not read again.
void wipe_keys(BenchKeys& keys) { OPENSSL_cleanse(&keys, sizeof keys); }

}  // namespace ri3zed_bench
