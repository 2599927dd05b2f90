#pragma once

// The four transforms as one table, for what holds for every one of them:
// each row calls its exported function under a choice of key material and
// knows its pad byte, the row that undoes it and OpenSSL's answer for it.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "Ri3zed.h"
#include "hex.hpp"
#include "key_file_fixture.hpp"
#include "openssl_reference.hpp"

namespace ri3zed::test {

// The key material of a call: DesEnc and DesDec take des_key, ZuEnc and
// ZuDec the entry index of the test key file (standard_test_keys()).
struct KeyChoice {
    Bytes des_key;
    std::int32_t index;
};

struct Transform {
    const char* name;
    unsigned char pad_byte;
    std::size_t inverse;  // the row of the transform that undoes this one
    std::int32_t (*call)(const unsigned char* input, std::int32_t length, unsigned char* output,
                         const KeyChoice& key);
    // OpenSSL EVP's answer for whole blocks under the same key material.
    Bytes (*reference)(const Bytes& blocks, const KeyChoice& key);
};

inline constexpr unsigned char des_pad_byte = 0x00;
inline constexpr unsigned char triple_des_pad_byte = 0x20;

inline std::int32_t call_des_enc(const unsigned char* input, std::int32_t length,
                                 unsigned char* output, const KeyChoice& key) {
    return DesEnc(input, length, output, key.des_key.data());
}

inline std::int32_t call_des_dec(const unsigned char* input, std::int32_t length,
                                 unsigned char* output, const KeyChoice& key) {
    return DesDec(input, length, output, key.des_key.data());
}

inline std::int32_t call_zu_enc(const unsigned char* input, std::int32_t length,
                                unsigned char* output, const KeyChoice& key) {
    return ZuEnc(input, length, output, key.index);
}

inline std::int32_t call_zu_dec(const unsigned char* input, std::int32_t length,
                                unsigned char* output, const KeyChoice& key) {
    return ZuDec(input, length, output, key.index);
}

inline Bytes evp_des_encrypt(const Bytes& blocks, const KeyChoice& key) {
    return evp_des_ecb(blocks, key.des_key, true);
}

inline Bytes evp_des_decrypt(const Bytes& blocks, const KeyChoice& key) {
    return evp_des_ecb(blocks, key.des_key, false);
}

inline Bytes evp_triple_des(const Bytes& blocks, std::int32_t index, bool encrypt) {
    static const TestKeys keys = standard_test_keys();
    return evp_des_ede_ecb(blocks, keys.index_keys.at(static_cast<std::size_t>(index)),
                           keys.second_key, encrypt);
}

inline Bytes evp_triple_des_encrypt(const Bytes& blocks, const KeyChoice& key) {
    return evp_triple_des(blocks, key.index, true);
}

inline Bytes evp_triple_des_decrypt(const Bytes& blocks, const KeyChoice& key) {
    return evp_triple_des(blocks, key.index, false);
}

inline const Transform transforms[] = {
    {"DesEnc", des_pad_byte, 1, call_des_enc, evp_des_encrypt},
    {"DesDec", des_pad_byte, 0, call_des_dec, evp_des_decrypt},
    {"ZuEnc", triple_des_pad_byte, 3, call_zu_enc, evp_triple_des_encrypt},
    {"ZuDec", triple_des_pad_byte, 2, call_zu_dec, evp_triple_des_decrypt},
};

// The transform's output for input under key; a refused call fails the test
// and gives an empty result.
inline Bytes output_of(const Transform& transform, const Bytes& input, const KeyChoice& key) {
    Bytes output(input.size() + 8, 0xEE);
    const std::int32_t written =
        transform.call(input.data(), static_cast<std::int32_t>(input.size()), output.data(), key);
    if (written < 0) {
        ADD_FAILURE() << transform.name << " refused a call within the contract";
        return {};
    }
    output.resize(static_cast<std::size_t>(written));
    return output;
}

// Names a row in GoogleTest's messages.
inline void PrintTo(const Transform& transform, std::ostream* out) { *out << transform.name; }

}  // namespace ri3zed::test
