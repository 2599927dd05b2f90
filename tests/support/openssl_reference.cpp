/*
 * Computes reference answers for DES and two-key triple DES in ECB mode with OpenSSL's EVP calls.
 * Both ciphers go through one helper that loads the providers on first use, fetches the cipher by
 * name and runs it with padding off. Input therefore has to be whole blocks, which padded() can
 * arrange beforehand. A failing OpenSSL call ends in std::runtime_error.
 */
#include "openssl_reference.hpp"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <stdexcept>

namespace ri3zed::test {
namespace {

// Single DES lives in OpenSSL 3's legacy provider; load it (and the default
// provider, which loading another one would otherwise displace) once, and
// unload both at exit so leak checkers see nothing left behind.
struct Providers {
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    ~Providers() {
        if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
        if (standard != nullptr) OSSL_PROVIDER_unload(standard);
    }
};

void load_providers() {
    // Built on the first call and reused afterwards. A failed load is kept too, so later calls
    // throw again instead of retrying.
    static const Providers providers;
    if (providers.legacy == nullptr || providers.standard == nullptr) {
        throw std::runtime_error("cannot load OpenSSL's legacy provider");
    }
}

// Only the key's pointer reaches OpenSSL, so key must hold the cipher's full length: 8 bytes for
// DES-ECB, 16 for DES-EDE-ECB.
Bytes evp_ecb(const char* cipher_name, const Bytes& input, const Bytes& key, bool encrypt) {
    load_providers();
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(
        EVP_CIPHER_fetch(nullptr, cipher_name, nullptr), EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    if (!cipher || !context) throw std::runtime_error("cannot fetch an OpenSSL cipher");
    if (EVP_CipherInit_ex2(context.get(), cipher.get(), key.data(), nullptr, encrypt ? 1 : 0,
                           nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        throw std::runtime_error("cannot set up an OpenSSL cipher");
    }
    // One spare block, as EVP_CipherUpdate may need more room than the input's size. With padding
    // off the final call adds nothing and fails on a leftover partial block: 16 bytes give 16 + 0,
    // 13 bytes throw.
    Bytes output(input.size() + 8);
    int written = 0;
    int final_written = 0;
    if (EVP_CipherUpdate(context.get(), output.data(), &written, input.data(),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), output.data() + written, &final_written) != 1) {
        throw std::runtime_error("OpenSSL cipher failed");
    }
    output.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(final_written));
    return output;
}

}  // namespace

Bytes evp_des_ecb(const Bytes& input, const Bytes& key, bool encrypt) {
    return evp_ecb("DES-ECB", input, key, encrypt);
}

Bytes evp_des_ede_ecb(const Bytes& input, const Bytes& first_key, const Bytes& second_key,
                      bool encrypt) {
    // DES-EDE takes the two keys as one 16-byte string and uses the first half again for its third
    // step, so the order matters.
    Bytes key = first_key;
    key.insert(key.end(), second_key.begin(), second_key.end());
    return evp_ecb("DES-EDE-ECB", input, key, encrypt);
}

// 13 bytes gain three pad bytes to make 16; empty input and whole blocks come back unchanged.
Bytes padded(Bytes input, unsigned char pad_byte) {
    while (input.size() % 8 != 0) input.push_back(pad_byte);
    return input;
}

}  // namespace ri3zed::test
