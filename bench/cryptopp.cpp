// Crypto++: one ECB_Mode object per algorithm and direction, created once
// as a user would; each call sets its key (SetKey redoes the key schedule)
// and runs ProcessData over the whole blocks.

#include <cryptopp/config.h>
#include <cryptopp/des.h>
#include <cryptopp/modes.h>

#include <string>

#include "implementation.hpp"

namespace ri3zed_bench {
namespace {

template <typename Mode>
std::int32_t run(const unsigned char* key, std::size_t key_size, const unsigned char* input,
                 std::int32_t length, unsigned char* output, unsigned char pad_byte) {
    static Mode mode;
    mode.SetKey(key, key_size);
    return walk_with_padding(input, length, output, pad_byte,
                             [&](const unsigned char* from, unsigned char* to, std::size_t size) {
                                 mode.ProcessData(to, from, size);
                             });
}

template <typename Mode>
std::int32_t single_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const unsigned char* key) {
    return run<Mode>(key, 8, input, length, output, single_des_pad_byte);
}

// DES_EDE2 takes the 16-byte two-key bundle K1, K2.
template <typename Mode>
std::int32_t triple_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const TripleKeys& keys) {
    return run<Mode>(keys.bundle, 16, input, length, output, triple_des_pad_byte);
}

}  // namespace

const Implementation& cryptopp_implementation() {
    static const std::string version = "Crypto++ " + std::to_string(CRYPTOPP_VERSION / 100) + "." +
                                       std::to_string(CRYPTOPP_VERSION / 10 % 10) + "." +
                                       std::to_string(CRYPTOPP_VERSION % 10);
    static const Implementation implementation{
        "Crypto++",
        version.c_str(),
        &single_des<CryptoPP::ECB_Mode<CryptoPP::DES>::Encryption>,
        &single_des<CryptoPP::ECB_Mode<CryptoPP::DES>::Decryption>,
        &triple_des<CryptoPP::ECB_Mode<CryptoPP::DES_EDE2>::Encryption>,
        &triple_des<CryptoPP::ECB_Mode<CryptoPP::DES_EDE2>::Decryption>};
    return implementation;
}

}  // namespace ri3zed_bench
