#pragma once

// The four operations the engines run, with the pad byte each transform
// completes a final partial block with: a table the engine tests share, and
// OpenSSL's answer for each.

#include "hex.hpp"
#include "openssl_reference.hpp"
#include "transform/des/des_operation.hpp"

namespace ri3zed::test {

inline constexpr unsigned char des_pad = 0x00;
inline constexpr unsigned char triple_des_pad = 0x20;

struct Operation {
    const char* name;
    DesOperation operation;
    bool triple;
    bool encrypt;
    unsigned char pad_byte;
};

inline constexpr Operation operations[] = {
    {"DES encrypt", DesOperation::des_encrypt, false, true, des_pad},
    {"DES decrypt", DesOperation::des_decrypt, false, false, des_pad},
    {"EDE encrypt", DesOperation::ede_encrypt, true, true, triple_des_pad},
    {"EDE decrypt", DesOperation::ede_decrypt, true, false, triple_des_pad},
};

// The encryption of single DES or of triple DES, and the decryption that
// undoes it.
constexpr const Operation& encrypting(bool triple) { return operations[triple ? 2 : 0]; }
constexpr const Operation& decrypting(bool triple) { return operations[triple ? 3 : 1]; }

// OpenSSL EVP's answer for input completed with the operation's pad byte,
// under the two keys (the second used by triple DES only).
inline Bytes openssl_output(const Operation& operation, const Bytes& input, const Bytes& first_key,
                            const Bytes& second_key) {
    const Bytes blocks = padded(input, operation.pad_byte);
    return operation.triple ? evp_des_ede_ecb(blocks, first_key, second_key, operation.encrypt)
                            : evp_des_ecb(blocks, first_key, operation.encrypt);
}

}  // namespace ri3zed::test
