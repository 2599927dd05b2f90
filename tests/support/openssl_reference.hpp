#pragma once

#include "hex.hpp"

namespace ri3zed::test {

// Independent references through OpenSSL's high-level EVP interface: ECB
// without padding over input whose length is a multiple of 8.
Bytes evp_des_ecb(const Bytes& input, const Bytes& key, bool encrypt);
Bytes evp_des_ede_ecb(const Bytes& input, const Bytes& first_key, const Bytes& second_key,
                      bool encrypt);

// The input completed to a multiple of 8 with pad_byte, as the library pads.
Bytes padded(Bytes input, unsigned char pad_byte);

}  // namespace ri3zed::test
