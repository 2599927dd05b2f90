// Botan 2: one BlockCipher object per algorithm, created once as a user
// would (creation allocates); each call sets its key on it and runs one
// multi-block call.

#include <botan/block_cipher.h>
#include <botan/version.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "implementation.hpp"

namespace ri3zed_bench {
namespace {

std::unique_ptr<Botan::BlockCipher> create(const char* name) {
    std::unique_ptr<Botan::BlockCipher> cipher = Botan::BlockCipher::create(name);
    if (!cipher) {
        std::fprintf(stderr, "ri3zed_bench: Botan has no %s\n", name);
        std::exit(EXIT_FAILURE);
    }
    return cipher;
}

// Kept for the life of the process and never destroyed: Botan's own
// allocator for key material may be torn down at exit before a static
// cipher would be, and freeing into it then crashes.
Botan::BlockCipher& single_des_cipher() {
    static Botan::BlockCipher* const cipher = create("DES").release();
    return *cipher;
}

Botan::BlockCipher& triple_des_cipher() {
    static Botan::BlockCipher* const cipher = create("TripleDES").release();
    return *cipher;
}

std::int32_t run(Botan::BlockCipher& cipher, bool encrypt, const unsigned char* key,
                 std::size_t key_size, const unsigned char* input, std::int32_t length,
                 unsigned char* output, unsigned char pad_byte) {
    cipher.set_key(key, key_size);
    return walk_with_padding(input, length, output, pad_byte,
                             [&](const unsigned char* from, unsigned char* to, std::size_t size) {
                                 if (encrypt) {
                                     cipher.encrypt_n(from, to, size / block_size);
                                 } else {
                                     cipher.decrypt_n(from, to, size / block_size);
                                 }
                             });
}

template <bool Encrypt>
std::int32_t single_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const unsigned char* key) {
    return run(single_des_cipher(), Encrypt, key, 8, input, length, output, single_des_pad_byte);
}

// Botan's TripleDES takes a 16-byte key as the two-key bundle K1, K2.
template <bool Encrypt>
std::int32_t triple_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const TripleKeys& keys) {
    return run(triple_des_cipher(), Encrypt, keys.bundle, 16, input, length, output,
               triple_des_pad_byte);
}

}  // namespace

const Implementation& botan_implementation() {
    single_des_cipher();
    triple_des_cipher();
    static const std::string version = std::string("Botan ") + Botan::short_version_cstr();
    static const Implementation implementation{"Botan",           version.c_str(),
                                               &single_des<true>, &single_des<false>,
                                               &triple_des<true>, &triple_des<false>};
    return implementation;
}

}  // namespace ri3zed_bench
