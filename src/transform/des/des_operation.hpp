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

}  // namespace ri3zed
