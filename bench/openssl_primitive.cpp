// OpenSSL's low-level DES, the primitive the library is built on, in the
// plainest loop that does the library's job: one key set-up per call, one
// block call per block, the final partial block padded, nothing wiped. The
// library's cost per call is measured against this.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>

#include "implementation.hpp"

namespace ri3zed_bench {
namespace {

DES_cblock* as_block(unsigned char* block) { return reinterpret_cast<DES_cblock*>(block); }

const_DES_cblock* as_const_block(const unsigned char* block) {
    // OpenSSL's const_DES_cblock is not const-qualified; it is only read.
    return reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(block));
}

// Expects a length of zero or more, since the cast to size_t would turn a negative one into a huge
// count. At length 0 neither the loop nor the tail runs and encrypt_block is not called. The
// callable holds key and direction, so the same walk serves decryption too.
template <typename EncryptBlock>
std::int32_t per_block(const unsigned char* input, std::int32_t length, unsigned char* output,
                       unsigned char pad_byte, EncryptBlock&& encrypt_block) {
    const std::size_t total = static_cast<std::size_t>(length);
    // With 8-byte blocks, length 20 gives full_end 16 and a rest of 4; length 16 leaves no rest
    // and adds no padding block.
    const std::size_t full_end = total - total % block_size;
    for (std::size_t offset = 0; offset < full_end; offset += block_size) {
        encrypt_block(input + offset, output + offset);
    }
    if (const std::size_t rest = total - full_end; rest > 0) {
        // The tail is completed in a local block because a whole-block read from input would run
        // past its end. Filling before copying leaves the pad byte only after the data. The cipher
        // still writes a full block, so output needs the rounded-up size: 24 bytes for length 20.
        unsigned char last_block[block_size];
        std::memset(last_block, pad_byte, block_size);
        std::memcpy(last_block, input + full_end, rest);
        encrypt_block(last_block, output + full_end);
    }
    return output_length(length);
}

template <int Direction>
std::int32_t single_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const unsigned char* key) {
    DES_key_schedule schedule;
    // The unchecked set-up tests neither parity nor weak keys, so any 8 key bytes work and there
    // is no result to check.
    DES_set_key_unchecked(as_const_block(key), &schedule);
    return per_block(input, length, output, single_des_pad_byte,
                     [&](const unsigned char* from, unsigned char* to) {
                         DES_ecb_encrypt(as_const_block(from), as_block(to), &schedule, Direction);
                     });
}

template <int Direction>
std::int32_t triple_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const TripleKeys& keys) {
    DES_key_schedule first;
    DES_key_schedule second;
    DES_set_key_unchecked(as_const_block(keys.first_key()), &first);
    DES_set_key_unchecked(as_const_block(keys.second_key()), &second);
    return per_block(input, length, output, triple_des_pad_byte,
                     [&](const unsigned char* from, unsigned char* to) {
                         // Passing the first schedule again as the third makes this two-key triple
                         // DES. The order stays the same for decryption, as OpenSSL itself applies
                         // the schedules in reverse then.
                         DES_ecb3_encrypt(as_const_block(from), as_block(to), &first, &second,
                                          &first, Direction);
                     });
}

}  // namespace

const Implementation& openssl_primitive_implementation() {
    // Built on the first call, so a caller in another file may use it during its own static
    // initialisation, as dll_bench.cpp does.
    static const Implementation implementation{"primitive",
                                               OpenSSL_version(OPENSSL_VERSION),
                                               &single_des<DES_ENCRYPT>,
                                               &single_des<DES_DECRYPT>,
                                               &triple_des<DES_ENCRYPT>,
                                               &triple_des<DES_DECRYPT>};
    return implementation;
}

}  // namespace ri3zed_bench
