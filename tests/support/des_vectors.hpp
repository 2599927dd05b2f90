#pragma once

// Public single-DES known answers, shared by every test program that checks
// the DES pair: FIPS 81 (Appendix B, ECB) and the NIST SP 800-17 tables.

namespace ri3zed::test {

struct DesKnownAnswer {
    const char* source;
    const char* key;
    const char* plain;
    const char* cipher;
};

inline constexpr DesKnownAnswer des_known_answers[] = {
    {"FIPS 81 ECB example", "0123456789abcdef",
     "4e6f77206973207468652074696d6520666f7220616c6c20",
     "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
    {"SP 800-17 variable plaintext, bit 1", "0101010101010101", "8000000000000000",
     "95f8a5e5dd31d900"},
    {"SP 800-17 variable plaintext, bit 2", "0101010101010101", "4000000000000000",
     "dd7f121ca5015619"},
    {"SP 800-17 variable plaintext, bit 64", "0101010101010101", "0000000000000001",
     "166b40b44aba4bd6"},
    {"SP 800-17 variable key, bit 1", "8001010101010101", "0000000000000000", "95a8d72813daa94d"},
    {"SP 800-17 variable key, bit 2", "4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
    {"SP 800-17 permutation operation", "1046913489980131", "0000000000000000",
     "88d55e54f54c97b4"},
    {"SP 800-17 substitution table", "7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
};

}  // namespace ri3zed::test
