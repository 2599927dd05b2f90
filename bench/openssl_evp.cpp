// OpenSSL's EVP interface, used as a user of OpenSSL 3 who cares about speed
// would: single DES comes from the legacy provider, two-key triple DES
// (des-ede-ecb) from the default one. Each cipher is fetched once and gets
// one long-lived context with padding switched off; each call then sets its
// key and direction on that context (EVP_CipherInit_ex2 without a cipher, so
// the provider context is kept rather than rebuilt) and runs Update over the
// whole blocks and over a padded last block, then Final.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <cstdlib>

#include "implementation.hpp"

namespace ri3zed_bench {
namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "ri3zed_bench: OpenSSL EVP: %s failed\n", what);
    std::exit(EXIT_FAILURE);
}

// One cipher with its context, ready for any key in either direction.
struct EvpCipher {
    EVP_CIPHER* cipher = nullptr;
    EVP_CIPHER_CTX* context = nullptr;

    explicit EvpCipher(const char* name) {
        cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
        context = EVP_CIPHER_CTX_new();
        if (cipher == nullptr || context == nullptr) fail(name);
        if (EVP_CipherInit_ex2(context, cipher, nullptr, nullptr, 1, nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
            fail("EVP_CipherInit_ex2");
        }
    }
};

struct EvpState {
    // Loading the legacy provider by name replaces the implicit default one,
    // so both are loaded explicitly, before any fetch.
    bool providers_loaded = OSSL_PROVIDER_load(nullptr, "legacy") != nullptr &&
                            OSSL_PROVIDER_load(nullptr, "default") != nullptr;
    EvpCipher single_des{"DES-ECB"};
    EvpCipher triple_des{"DES-EDE-ECB"};
};

EvpState& state() {
    static EvpState evp;
    if (!evp.providers_loaded) fail("loading the legacy and default providers");
    return evp;
}

std::int32_t run(EvpCipher& cipher, bool encrypt, const unsigned char* key,
                 const unsigned char* input, std::int32_t length, unsigned char* output,
                 unsigned char pad_byte) {
    EVP_CIPHER_CTX* context = cipher.context;
    if (EVP_CipherInit_ex2(context, nullptr, key, nullptr, encrypt ? 1 : 0, nullptr) != 1) {
        fail("EVP_CipherInit_ex2");
    }
    int written = 0;
    const std::int32_t result = walk_with_padding(
        input, length, output, pad_byte,
        [&](const unsigned char* from, unsigned char* to, std::size_t size) {
            int produced = 0;
            if (EVP_CipherUpdate(context, to, &produced, from, static_cast<int>(size)) != 1) {
                fail("EVP_CipherUpdate");
            }
            written += produced;
        });
    int produced = 0;
    if (EVP_CipherFinal_ex(context, output + written, &produced) != 1 || produced != 0) {
        fail("EVP_CipherFinal_ex");
    }
    return result;
}

std::int32_t des_encrypt(const unsigned char* input, std::int32_t length, unsigned char* output,
                         const unsigned char* key) {
    return run(state().single_des, true, key, input, length, output, single_des_pad_byte);
}

std::int32_t des_decrypt(const unsigned char* input, std::int32_t length, unsigned char* output,
                         const unsigned char* key) {
    return run(state().single_des, false, key, input, length, output, single_des_pad_byte);
}

// des-ede-ecb takes the 16-byte two-key bundle K1, K2.
std::int32_t ede(bool encrypt, const unsigned char* input, std::int32_t length,
                 unsigned char* output, const TripleKeys& keys) {
    return run(state().triple_des, encrypt, keys.bundle, input, length, output,
               triple_des_pad_byte);
}

std::int32_t ede_encrypt(const unsigned char* input, std::int32_t length, unsigned char* output,
                         const TripleKeys& keys) {
    return ede(true, input, length, output, keys);
}

std::int32_t ede_decrypt(const unsigned char* input, std::int32_t length, unsigned char* output,
                         const TripleKeys& keys) {
    return ede(false, input, length, output, keys);
}

}  // namespace

const Implementation& openssl_evp_implementation() {
    state();
    static const Implementation implementation{"OpenSSL EVP", OpenSSL_version(OPENSSL_VERSION),
                                               &des_encrypt,  &des_decrypt,
                                               &ede_encrypt,  &ede_decrypt};
    return implementation;
}

}  // namespace ri3zed_bench
