// ZuEnc and ZuDec under the test key file that the test program installs:
// known answers, agreement with OpenSSL's EVP DES-EDE-ECB at every index,
// space padding and the refusals that are particular to the pair.

#include <gtest/gtest.h>

#include <climits>

#include "Ri3zed.h"
#include "support/hex.hpp"
#include "support/transformed.hpp"
#include "support/key_file_fixture.hpp"
#include "support/openssl_reference.hpp"

namespace ri3zed::test {
namespace {

Bytes zu_enc(const Bytes& input, std::int32_t index) { return transformed(ZuEnc, input, index); }

Bytes zu_dec(const Bytes& input, std::int32_t index) { return transformed(ZuDec, input, index); }

struct KnownAnswer {
    const char* source;
    std::int32_t index;
    const char* plain;
    const char* cipher;
};

// Entry 0 equals the second key 0101010101010101, the all-keys-equal case of
// the NIST SP 800-20 TDEA tables; entry 1 differs from it only in parity.
// Entry 2 is 0123456789abcdef: its row is OpenSSL's
// `openssl enc -des-ede-ecb -K 0123456789abcdef0101010101010101 -nopad`.
constexpr KnownAnswer known_answers[] = {
    {"SP 800-20 variable plaintext, bit 1", 0, "8000000000000000", "95f8a5e5dd31d900"},
    {"SP 800-20 variable plaintext, bit 2", 0, "4000000000000000", "dd7f121ca5015619"},
    {"SP 800-20 variable plaintext, bit 64", 0, "0000000000000001", "166b40b44aba4bd6"},
    {"parity-only difference from the second key", 1, "8000000000000000", "95f8a5e5dd31d900"},
    {"two distinct keys, FIPS 81 plaintext", 2,
     "4e6f77206973207468652074696d6520666f7220616c6c20",
     "f3cec73f5a866b7e165b05506585911e34538cef1f75ea74"},
};

TEST(TripleDesPair, EncryptsAndDecryptsKnownAnswers) {
    for (const auto& row : known_answers) {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(to_hex(zu_enc(from_hex(row.plain), row.index)), row.cipher);
        EXPECT_EQ(to_hex(zu_dec(from_hex(row.cipher), row.index)), row.plain);
    }
}

TEST(TripleDesPair, MatchesOpenSslEvpAtEveryIndex) {
    const TestKeys keys = standard_test_keys();
    for (std::int32_t index = 0; index < 32; ++index) {
        SCOPED_TRACE(index);
        const Bytes& first_key = keys.index_keys[static_cast<std::size_t>(index)];
        const Bytes input = random_bytes(static_cast<std::size_t>(index) * 29 + 3, index + 500u);
        const Bytes expected = evp_des_ede_ecb(padded(input, 0x20), first_key, keys.second_key, true);
        EXPECT_EQ(zu_enc(input, index), expected);
        EXPECT_EQ(zu_dec(expected, index),
                  evp_des_ede_ecb(expected, first_key, keys.second_key, false));
    }
}

TEST(TripleDesPair, RoundTripReturnsInputFollowedBySpaces) {
    const Bytes input = from_text("Attack at dawn!");
    const Bytes cipher = zu_enc(input, 9);
    ASSERT_EQ(cipher.size(), 16u);
    EXPECT_EQ(zu_dec(cipher, 9), from_text("Attack at dawn! "));
}

TEST(TripleDesPair, PadsAPartialBlockWithSpaces) {
    EXPECT_EQ(zu_enc(from_text("abc"), 2), zu_enc(from_text("abc     "), 2));
    EXPECT_EQ(to_hex(zu_enc(from_text("abc"), 2)), "d54a7a22944416e8");
}

TEST(TripleDesPair, IndicesWithDifferentEntriesGiveDifferentOutput) {
    const Bytes input = from_text("same input, other key");
    EXPECT_NE(zu_enc(input, 3), zu_enc(input, 4));
    EXPECT_NE(zu_enc(input, 0), zu_enc(input, 31));
}

TEST(TripleDesPair, AnEntryEqualToTheSecondKeyActsAsSingleDes) {
    const Bytes input = random_bytes(40, 77);
    const Bytes key = standard_test_keys().second_key;
    Bytes single(40);
    ASSERT_EQ(DesEnc(input.data(), 40, single.data(), key.data()), 40);
    EXPECT_EQ(zu_enc(input, 0), single);
}

TEST(TripleDesPair, RefusesAnIndexOutsideTheTable) {
    const Bytes input = random_bytes(16, 2);
    for (const std::int32_t index : {-1, 32, 33, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(index);
        Bytes output(16, 0xEE);
        EXPECT_EQ(ZuEnc(input.data(), 16, output.data(), index), -1);
        EXPECT_EQ(ZuDec(input.data(), 16, output.data(), index), -1);
        EXPECT_EQ(ZuEnc(input.data(), 0, output.data(), index), -1);
        EXPECT_EQ(output, Bytes(16, 0xEE));
    }
}

}  // namespace
}  // namespace ri3zed::test
