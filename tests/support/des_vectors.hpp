#pragma once

// The rows that both test programs check, the Linux tests and the Windows host
// test alike: public known answers for both pairs, and the calls outside the
// buffer contract that every transform refuses. Plain data only, so that the
// MinGW build of the Windows host test includes it as it is.
//
// Single DES: FIPS 81 (Appendix B, ECB) and the NIST SP 800-17 tables.
// Two-key triple DES: NIST SP 800-20 (all three keys 0101010101010101) and
// NIST SP 800-67's example keys K1 and K2 as the bundle (K1, K2, K1). Where a
// standard gives no vector for a key bundle or for a padded block, the answer
// is OpenSSL's: `openssl enc -des-ecb` or `-des-ede-ecb`, with -nopad, over
// the padded bytes.

#include <cstdint>

#include "Ri3zed.h"

namespace ri3zed::test {

// ---------------------------------------------------------------------------
// Known answers. A plaintext short of a whole block is what the caller
// passes: the transform pads it (0x00 for DES, 0x20 for triple DES), and
// decrypting the cipher text gives it back followed by that padding.

struct DesKnownAnswer {
    const char* source;
    const char* key;
    const char* plain;
    const char* cipher;
};

inline constexpr DesKnownAnswer des_known_answers[] = {
    {"FIPS 81 ECB example", "0123456789abcdef", "4e6f77206973207468652074696d6520666f7220616c6c20",
     "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
    {"SP 800-17 variable plaintext, bit 1", "0101010101010101", "8000000000000000",
     "95f8a5e5dd31d900"},
    {"SP 800-17 variable plaintext, bit 2", "0101010101010101", "4000000000000000",
     "dd7f121ca5015619"},
    {"SP 800-17 variable plaintext, bit 64", "0101010101010101", "0000000000000001",
     "166b40b44aba4bd6"},
    {"SP 800-17 variable key, bit 1", "8001010101010101", "0000000000000000", "95a8d72813daa94d"},
    {"SP 800-17 variable key, bit 2", "4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
    {"SP 800-17 permutation operation", "1046913489980131", "0000000000000000", "88d55e54f54c97b4"},
    {"SP 800-17 substitution table", "7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
    {"FIPS 81 key, \"Now is\" padded with zeros (OpenSSL des-ecb)", "0123456789abcdef",
     "4e6f77206973", "0f527a62f3a118f6"},
};

// The four weak DES keys (FIPS 74, NIST SP 800-67): under each, encryption
// is its own inverse. Named, so that no key shows in a test's output.
struct WeakKey {
    const char* what;
    const char* key;
};

inline constexpr WeakKey des_weak_keys[] = {{"0x01 bytes", "0101010101010101"},
                                            {"0xfe bytes", "fefefefefefefefe"},
                                            {"0xe0 and 0xf1 halves", "e0e0e0e0f1f1f1f1"},
                                            {"0x1f and 0x0e halves", "1f1f1f1f0e0e0e0e"}};

// Keys that differ only in parity (the least significant bit of each byte)
// and so are the same DES key.
struct ParityOnlyPair {
    const char* what;  // named, so that no key shows in a test's output
    const char* key;
    const char* same_but_parity;
};

inline constexpr ParityOnlyPair parity_only_pairs[] = {
    {"the FIPS 81 key", "0123456789abcdef", "0022446688aaccee"},
    {"a key of mixed bytes", "3b92c00f6e5d71a4", "3a93c10e6f5c70a5"},
    {"the weak key of 0x01 bytes", "0101010101010101", "0000000000000000"},
    {"the weak key of 0xfe bytes", "fefefefefefefefe", "ffffffffffffffff"}};

// first_key is the key-table entry (K1), second_key the key file's second key
// (K2); a test puts them into a key file of its own and calls the entry's
// index.
struct TripleDesKnownAnswer {
    const char* source;
    const char* first_key;
    const char* second_key;
    const char* plain;
    const char* cipher;
};

inline constexpr TripleDesKnownAnswer triple_des_known_answers[] = {
    {"SP 800-20 variable plaintext, bit 1", "0101010101010101", "0101010101010101",
     "8000000000000000", "95f8a5e5dd31d900"},
    {"SP 800-20 variable plaintext, bit 2", "0101010101010101", "0101010101010101",
     "4000000000000000", "dd7f121ca5015619"},
    {"SP 800-20 variable plaintext, bit 64", "0101010101010101", "0101010101010101",
     "0000000000000001", "166b40b44aba4bd6"},
    {"SP 800-20 bit 1, entry differing from the second key only in parity", "0000000000000000",
     "0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"two distinct keys, FIPS 81 plaintext (OpenSSL des-ede-ecb)", "0123456789abcdef",
     "0101010101010101", "4e6f77206973207468652074696d6520666f7220616c6c20",
     "f3cec73f5a866b7e165b05506585911e34538cef1f75ea74"},
    {"two distinct keys, \"abc\" padded with spaces (OpenSSL des-ede-ecb)", "0123456789abcdef",
     "0101010101010101", "616263", "d54a7a22944416e8"},
    {"SP 800-67 keys K1, K2: three blocks (OpenSSL des-ede-ecb)", "0123456789abcdef",
     "23456789abcdef01", "54686520717566636b2062726f776e20666f78206a756d70",
     "c44862f70cf2fbdc9077d0909fa91b884cabd61fc58e0cbb"},
    {"SP 800-67 keys K1, K2: \"The qu\" padded with spaces (OpenSSL des-ede-ecb)",
     "0123456789abcdef", "23456789abcdef01", "546865207175", "923371feb6b3d8f5"},
};

// ---------------------------------------------------------------------------
// Calls outside the contract. Each table applies to every transform it names;
// a refused call returns -1 and neither reads nor writes a byte.

// Lengths outside 0..RI3ZED_MAX_LENGTH, and null buffers where the length
// needs them: refused by all four transforms.
struct OutOfContractCall {
    const char* what;
    std::int32_t length;
    bool null_input;
    bool null_output;
};

inline constexpr OutOfContractCall out_of_contract_calls[] = {
    {"negative length", -1, false, false},
    {"negative whole-block length", -8, false, false},
    {"most negative length", INT32_MIN, false, false},
    {"length just past the limit", RI3ZED_MAX_LENGTH + 1, false, false},
    {"largest int32 length", INT32_MAX, false, false},
    {"null input", 8, true, false},
    {"null input, two blocks", 16, true, false},
    {"null output", 8, false, true},
    {"null output, two blocks", 16, false, true},
    {"both null", 1, true, true},
};

// Where the output starts relative to the input: any overlap other than
// exactly in place is refused, by all four transforms. Input and output fit
// in 40 bytes either side of the input.
struct OverlapCase {
    const char* what;
    std::int32_t output_offset;
    std::int32_t length;
    bool refused;
};

inline constexpr OverlapCase overlap_cases[] = {
    {"output one byte after input", 1, 16, true},
    {"output inside input's first block", 4, 16, true},
    {"output inside input's last block", 12, 16, true},
    {"output one byte before input", -1, 16, true},
    {"padding would land on input", 8, 9, true},  // output needs 16 bytes
    {"output a block before input", -8, 16, true},
    {"output right after input", 16, 16, false},
    {"output right before input", -16, 16, false},
    {"exactly in place", 0, 16, false},
};

// Length 0 returns 0 and touches nothing, whatever the buffers.
struct ZeroLengthCase {
    const char* what;
    bool null_input;
    bool null_output;
};

inline constexpr ZeroLengthCase zero_length_cases[] = {
    {"both buffers null", true, true},
    {"null input", true, false},
    {"null output", false, true},
    {"both buffers given", false, false},
};

// DesEnc and DesDec without a key: refused whenever there is something to
// transform; length 0 still returns 0.
struct NullKeyCase {
    const char* what;
    std::int32_t length;
    bool null_buffers;
    std::int32_t result;
};

inline constexpr NullKeyCase null_key_cases[] = {
    {"null key, one block", 8, false, -1},
    {"null key, two blocks", 16, false, -1},
    {"null key, length 0", 0, false, 0},
    {"null key, length 0 and null buffers", 0, true, 0},
};

// ZuEnc and ZuDec with an index outside 0..31: refused at every length in
// index_refusal_lengths, 0 included.
struct RefusedIndex {
    const char* what;
    std::int32_t index;
};

inline constexpr RefusedIndex refused_indices[] = {
    {"index -1", -1},
    {"index 32", 32},
    {"index 33", 33},
    {"most negative index", INT32_MIN},
    {"largest int32 index", INT32_MAX},
};

inline constexpr std::int32_t index_refusal_lengths[] = {16, 0};

}  // namespace ri3zed::test
