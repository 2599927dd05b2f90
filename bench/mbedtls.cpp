// mbedTLS: a DES context that lives for the call (init, key set-up for the
// direction, one call per block, free, which wipes it), as its
// documentation shows.

#include <mbedtls/des.h>
#include <mbedtls/version.h>

#include <string>

#include "implementation.hpp"

namespace ri3zed_bench {
namespace {

// Adapts mbedTLS to the bench's table, with one template per algorithm whose Encrypt argument
// picks the key set-up at compile time. Each call builds its own context on the stack, so calls
// share no cipher state. walk_with_padding() hands over runs of whole blocks and the lambda cuts
// them up, because the mbedTLS ECB functions take exactly one block each.
template <bool Encrypt>
std::int32_t single_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const unsigned char* key) {
    mbedtls_des_context context;
    mbedtls_des_init(&context);
    if constexpr (Encrypt) {
        mbedtls_des_setkey_enc(&context, key);
    } else {
        mbedtls_des_setkey_dec(&context, key);
    }
    // Held in a local so that the context is freed only after the last block has used its key
    // schedule.
    const std::int32_t result =
        walk_with_padding(input, length, output, single_des_pad_byte,
                          [&](const unsigned char* from, unsigned char* to, std::size_t size) {
                              for (std::size_t offset = 0; offset < size; offset += block_size) {
                                  mbedtls_des_crypt_ecb(&context, from + offset, to + offset);
                              }
                          });
    mbedtls_des_free(&context);
    return result;
}

// mbedtls_des3_set2key_* take the 16-byte two-key bundle K1, K2.
template <bool Encrypt>
std::int32_t triple_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const TripleKeys& keys) {
    mbedtls_des3_context context;
    mbedtls_des3_init(&context);
    // The direction is settled here: mbedtls_des3_crypt_ecb takes no direction argument and simply
    // follows the schedule it finds.
    if constexpr (Encrypt) {
        mbedtls_des3_set2key_enc(&context, keys.bundle);
    } else {
        mbedtls_des3_set2key_dec(&context, keys.bundle);
    }
    const std::int32_t result =
        walk_with_padding(input, length, output, triple_des_pad_byte,
                          [&](const unsigned char* from, unsigned char* to, std::size_t size) {
                              // size is a multiple of 8, so the loop ends exactly on it. A 20-byte
                              // input gives offsets 0 and 8, then a second run with offset 0 alone
                              // for the padded block.
                              for (std::size_t offset = 0; offset < size; offset += block_size) {
                                  mbedtls_des3_crypt_ecb(&context, from + offset, to + offset);
                              }
                          });
    mbedtls_des3_free(&context);
    return result;
}

}  // namespace

const Implementation& mbedtls_implementation() {
    // Declared before the table, which keeps a pointer into this string; the lambda runs once and
    // copies the text out of its stack buffer.
    static const std::string version = [] {
        char text[18] = {};
        mbedtls_version_get_string(text);
        return std::string("mbedTLS ") + text;
    }();
    static const Implementation implementation{"mbedTLS",         version.c_str(),
                                               &single_des<true>, &single_des<false>,
                                               &triple_des<true>, &triple_des<false>};
    return implementation;
}

}  // namespace ri3zed_bench
