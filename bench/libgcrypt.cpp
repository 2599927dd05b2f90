// libgcrypt: one cipher handle per algorithm, opened once as a user would
// (opening allocates); each call sets its key on it and runs one
// multi-block call. libgcrypt refuses weak DES keys, which the benchmark's
// random keys never are.

#include <gcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "implementation.hpp"

namespace ri3zed_bench {
namespace {

// Adapts libgcrypt to the bench's table of four transforms. The first use of state() initialises
// the library and opens both handles; from then on each table entry goes through run(), which keys
// the handle of its algorithm and lets walk_with_padding() feed it whole blocks. Calls for one
// algorithm share a handle and replace its key, so they must not overlap. An error from opening,
// keying or running a cipher ends the process through fail().
[[noreturn]] void fail(const char* what, gcry_error_t error) {
    std::fprintf(stderr, "ri3zed_bench: libgcrypt: %s: %s\n", what, gcry_strerror(error));
    std::exit(EXIT_FAILURE);
}

gcry_cipher_hd_t open_ecb(int algorithm) {
    gcry_cipher_hd_t handle = nullptr;
    if (const gcry_error_t error = gcry_cipher_open(&handle, algorithm, GCRY_CIPHER_MODE_ECB, 0)) {
        fail("gcry_cipher_open", error);
    }
    return handle;
}

struct GcryptState {
    std::string version;
    gcry_cipher_hd_t single_des = nullptr;
    gcry_cipher_hd_t triple_des = nullptr;

    // The order matters: gcry_check_version also initialises the library, so it comes before the
    // other calls. Secure memory is switched off before initialisation is declared finished, and
    // the ciphers are opened only after that.
    GcryptState() {
        version = std::string("libgcrypt ") + gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        single_des = open_ecb(GCRY_CIPHER_DES);
        triple_des = open_ecb(GCRY_CIPHER_3DES);
    }
};

GcryptState& state() {
    static GcryptState gcrypt;
    return gcrypt;
}

std::int32_t run(gcry_cipher_hd_t handle, bool encrypt, const unsigned char* key,
                 std::size_t key_size, const unsigned char* input, std::int32_t length,
                 unsigned char* output, unsigned char pad_byte) {
    if (const gcry_error_t error = gcry_cipher_setkey(handle, key, key_size)) {
        fail("gcry_cipher_setkey", error);
    }
    // A 13-byte input makes two cipher calls, one on the first 8 bytes and one on the last 5
    // padded to a block, and returns 16. ECB carries nothing from one call to the next, so the key
    // set above serves both without a reset.
    return walk_with_padding(input, length, output, pad_byte,
                             [&](const unsigned char* from, unsigned char* to, std::size_t size) {
                                 const gcry_error_t error =
                                     encrypt ? gcry_cipher_encrypt(handle, to, size, from, size)
                                             : gcry_cipher_decrypt(handle, to, size, from, size);
                                 if (error) fail("gcry_cipher_encrypt", error);
                             });
}

template <bool Encrypt>
std::int32_t single_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const unsigned char* key) {
    return run(state().single_des, Encrypt, key, 8, input, length, output, single_des_pad_byte);
}

// GCRY_CIPHER_3DES takes the 24-byte bundle K1, K2, K1.
template <bool Encrypt>
std::int32_t triple_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const TripleKeys& keys) {
    return run(state().triple_des, Encrypt, keys.bundle, sizeof keys.bundle, input, length, output,
               triple_des_pad_byte);
}

}  // namespace

const Implementation& libgcrypt_implementation() {
    // The version pointer stays valid because its string belongs to the static object in state().
    static const Implementation implementation{"libgcrypt",       state().version.c_str(),
                                               &single_des<true>, &single_des<false>,
                                               &triple_des<true>, &triple_des<false>};
    return implementation;
}

}  // namespace ri3zed_bench
