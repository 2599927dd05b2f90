#pragma once

// What a call of one of the library's own DES engines does to each block.
// Triple DES is two-key EDE (TDEA keying option 2, bundle K1, K2, K1).

namespace ri3zed {

enum class DesOperation {
    des_encrypt,  // under first
    des_decrypt,  // under first
    ede_encrypt,  // encrypt first, decrypt second, encrypt first
    ede_decrypt,  // decrypt first, encrypt second, decrypt first
};

// Whether the operation is triple DES: three passes, the second under the
// second key.
constexpr bool is_triple(DesOperation operation) noexcept {
    return operation == DesOperation::ede_encrypt || operation == DesOperation::ede_decrypt;
}

// Whether the operation's first pass (and its last, in triple DES) decrypts;
// the middle pass of triple DES does the opposite.
constexpr bool is_decrypt(DesOperation operation) noexcept {
    return operation == DesOperation::des_decrypt || operation == DesOperation::ede_decrypt;
}

}  // namespace ri3zed
