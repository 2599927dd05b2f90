#pragma once

// One way of doing the library's job: the four transforms with the library's
// padding rule and output length, each call doing its own key set-up. Ri3zed,
// OpenSSL's bare DES primitive and every peer are measured through this same
// table, so each pays the same one indirect call.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ri3zed_bench {

inline constexpr std::size_t block_size = 8;
inline constexpr unsigned char single_des_pad_byte = 0x00;
inline constexpr unsigned char triple_des_pad_byte = 0x20;

// The two keys of the triple-DES pair as the key bundle K1, K2, K1, so that
// each library finds its key in the form it takes: K1 at bundle, K2 at
// bundle + 8, a 16-byte two-key bundle or a 24-byte three-key one at bundle.
// index is where Ri3zed's key file holds K1.
struct TripleKeys {
    std::int32_t index;
    unsigned char bundle[24];

    const unsigned char* first_key() const { return bundle; }
    const unsigned char* second_key() const { return bundle + 8; }
};

using SingleDesFunction = std::int32_t (*)(const unsigned char* input, std::int32_t length,
                                           unsigned char* output, const unsigned char* key);
using TripleDesFunction = std::int32_t (*)(const unsigned char* input, std::int32_t length,
                                           unsigned char* output, const TripleKeys& keys);

struct Implementation {
    const char* name;
    const char* version;  // of the library behind it, for the report
    SingleDesFunction des_encrypt;
    SingleDesFunction des_decrypt;
    TripleDesFunction ede_encrypt;
    TripleDesFunction ede_decrypt;
};

constexpr std::int32_t output_length(std::int32_t length) noexcept { return (length + 7) / 8 * 8; }

// The library's padding rule on top of a peer's multi-block ECB call:
// process_blocks(input, output, byte_count) runs over whole blocks only, so
// the final partial block is completed with pad_byte in a local block first.
template <typename ProcessBlocks>
std::int32_t walk_with_padding(const unsigned char* input, std::int32_t length,
                               unsigned char* output, unsigned char pad_byte,
                               ProcessBlocks&& process_blocks) {
    const std::size_t total = static_cast<std::size_t>(length);
    const std::size_t full_end = total - total % block_size;
    if (full_end > 0) process_blocks(input, output, full_end);
    if (const std::size_t rest = total - full_end; rest > 0) {
        unsigned char last_block[block_size];
        std::memset(last_block, pad_byte, block_size);
        std::memcpy(last_block, input + full_end, rest);
        process_blocks(last_block, output + full_end, block_size);
    }
    return output_length(length);
}

// The library itself, through its exported functions.
const Implementation& ri3zed_implementation();
// OpenSSL's low-level DES in a plain loop: the floor the library builds on.
const Implementation& openssl_primitive_implementation();

// Peers a user might pick instead; each is built only when it is installed.
const Implementation& openssl_evp_implementation();
const Implementation& nettle_implementation();
const Implementation& libgcrypt_implementation();
const Implementation& mbedtls_implementation();
const Implementation& botan_implementation();
const Implementation& cryptopp_implementation();

}  // namespace ri3zed_bench
