#pragma once

// The four operations the engines run, with the pad byte each transform
// completes a final partial block with: a table the engine tests share.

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

}  // namespace ri3zed::test
