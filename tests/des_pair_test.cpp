// DesEnc and DesDec: known answers, the block walk's padding and lengths,
// and agreement with OpenSSL's EVP DES-ECB.

#include <gtest/gtest.h>

#include <cstring>

#include "Ri3zed.h"
#include "support/des_vectors.hpp"
#include "support/hex.hpp"
#include "support/transformed.hpp"
#include "support/openssl_reference.hpp"

namespace ri3zed::test {
namespace {

Bytes des_enc(const Bytes& input, const Bytes& key) { return transformed(DesEnc, input, key.data()); }

Bytes des_dec(const Bytes& input, const Bytes& key) { return transformed(DesDec, input, key.data()); }

TEST(DesPair, EncryptsAndDecryptsKnownAnswers) {
    for (const auto& row : des_known_answers) {
        SCOPED_TRACE(row.source);
        const Bytes key = from_hex(row.key);
        EXPECT_EQ(to_hex(des_enc(from_hex(row.plain), key)), row.cipher);
        EXPECT_EQ(to_hex(des_dec(from_hex(row.cipher), key)), row.plain);
    }
}

TEST(DesPair, ReturnsLengthRoundedUpToWholeBlocks) {
    const Bytes key = from_hex("0123456789abcdef");
    const struct {
        std::int32_t length;
        std::int32_t expected;
    } rows[] = {{0, 0}, {1, 8}, {5, 8}, {7, 8}, {8, 8}, {9, 16}, {13, 16}, {16, 16}, {17, 24}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        const Bytes input = random_bytes(static_cast<std::size_t>(row.length), 7);
        Bytes output(40, 0xEE);
        EXPECT_EQ(DesEnc(input.data(), row.length, output.data(), key.data()), row.expected);
        EXPECT_EQ(DesDec(input.data(), row.length, output.data(), key.data()), row.expected);
        // Nothing past the rounded-up length is touched.
        for (std::size_t i = static_cast<std::size_t>(row.expected); i < output.size(); ++i) {
            EXPECT_EQ(output[i], 0xEE) << "byte " << i;
        }
    }
}

TEST(DesPair, PadsAPartialBlockWithZeroBytes) {
    const Bytes key = from_hex("0123456789abcdef");
    for (const std::size_t length : {1u, 5u, 7u, 13u}) {
        SCOPED_TRACE(length);
        const Bytes input = random_bytes(length, 11);
        EXPECT_EQ(des_enc(input, key), des_enc(padded(input, 0x00), key));
    }
}

TEST(DesPair, RoundTripReturnsInputFollowedByZeroPadding) {
    const Bytes key = from_hex("133457799bbcdff1");
    const Bytes input = from_text("thirteen byte");
    ASSERT_EQ(input.size(), 13u);
    const Bytes cipher = des_enc(input, key);
    ASSERT_EQ(cipher.size(), 16u);
    EXPECT_EQ(des_dec(cipher, key), padded(input, 0x00));
}

TEST(DesPair, DecryptsALengthThatIsNotAMultipleOfEight) {
    // A truncated cipher text is completed with zero bytes and decrypted like
    // any other block; nothing refuses it.
    const Bytes key = from_hex("0123456789abcdef");
    const Bytes truncated = from_hex("3fa40e8a984d48156a2717");
    EXPECT_EQ(des_dec(truncated, key), des_dec(padded(truncated, 0x00), key));
}

TEST(DesPair, InPlaceEqualsSeparateBuffers) {
    const Bytes key = from_hex("0123456789abcdef");
    for (const std::size_t length : {8u, 13u, 1024u}) {
        SCOPED_TRACE(length);
        const Bytes input = random_bytes(length, 3);
        Bytes buffer = padded(input, 0xAB);  // room for the rounded-up output
        ASSERT_EQ(DesEnc(buffer.data(), static_cast<std::int32_t>(length), buffer.data(), key.data()),
                  static_cast<std::int32_t>(buffer.size()));
        EXPECT_EQ(buffer, des_enc(input, key));
        ASSERT_EQ(DesDec(buffer.data(), static_cast<std::int32_t>(buffer.size()), buffer.data(),
                         key.data()),
                  static_cast<std::int32_t>(buffer.size()));
        EXPECT_EQ(buffer, padded(input, 0x00));
    }
}

TEST(DesPair, EqualBlocksGiveEqualCipherBlocks) {
    const Bytes key = from_hex("0123456789abcdef");
    const Bytes block = from_text("ECB mode");
    Bytes twice = block;
    twice.insert(twice.end(), block.begin(), block.end());
    const Bytes cipher = des_enc(twice, key);
    ASSERT_EQ(cipher.size(), 16u);
    EXPECT_TRUE(std::equal(cipher.begin(), cipher.begin() + 8, cipher.begin() + 8));
}

TEST(DesPair, IgnoresParityBits) {
    // Each pair differs only in the least significant bit of its bytes.
    const struct {
        const char* key;
        const char* same_but_parity;
    } rows[] = {{"0123456789abcdef", "0022446688aaccee"},
                {"0101010101010101", "0000000000000000"},
                {"fefefefefefefefe", "ffffffffffffffff"}};
    const Bytes input = random_bytes(24, 5);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(des_enc(input, from_hex(row.key)), des_enc(input, from_hex(row.same_but_parity)));
    }
}

TEST(DesPair, AcceptsWeakKeysWhereEncryptingTwiceIsIdentity) {
    const Bytes input = from_text("weak key");
    for (const char* weak : {"0101010101010101", "fefefefefefefefe", "e0e0e0e0f1f1f1f1",
                             "1f1f1f1f0e0e0e0e"}) {
        SCOPED_TRACE(weak);
        const Bytes key = from_hex(weak);
        const Bytes once = des_enc(input, key);
        EXPECT_NE(once, input);
        EXPECT_EQ(des_enc(once, key), input);
    }
}

TEST(DesPair, MatchesOpenSslEvpOnRandomBuffersAndKeys) {
    for (std::uint32_t seed = 1; seed <= 64; ++seed) {
        const Bytes key = random_bytes(8, seed);
        const Bytes input = random_bytes(seed * 37 % 300, seed + 1000);
        SCOPED_TRACE(input.size());
        const Bytes expected = evp_des_ecb(padded(input, 0x00), key, true);
        EXPECT_EQ(des_enc(input, key), expected);
        EXPECT_EQ(des_dec(expected, key), evp_des_ecb(expected, key, false));
    }
}

}  // namespace
}  // namespace ri3zed::test
