// DesEnc and DesDec: public known answers, and what is particular to single
// DES keys (parity bits, weak keys). What all four transforms share is in
// transforms_test.cpp.

#include <gtest/gtest.h>

#include "Ri3zed.h"
#include "support/des_vectors.hpp"
#include "support/hex.hpp"
#include "support/openssl_reference.hpp"
#include "support/transformed.hpp"

namespace ri3zed::test {
namespace {

Bytes des_enc(const Bytes& input, const Bytes& key) {
    return transformed(DesEnc, input, key.data());
}

Bytes des_dec(const Bytes& input, const Bytes& key) {
    return transformed(DesDec, input, key.data());
}

TEST(DesPair, EncryptsAndDecryptsKnownAnswers) {
    for (const auto& row : des_known_answers) {
        SCOPED_TRACE(row.source);
        const Bytes key = from_hex(row.key);
        EXPECT_EQ(to_hex(des_enc(from_hex(row.plain), key)), row.cipher);
        EXPECT_EQ(to_hex(des_dec(from_hex(row.cipher), key)),
                  to_hex(padded(from_hex(row.plain), 0x00)));
    }
}

TEST(DesPair, IgnoresParityBits) {
    // Each pair differs only in the least significant bit of its bytes.
    const struct {
        const char* what;  // named, so that no key shows in the test's output
        const char* key;
        const char* same_but_parity;
    } rows[] = {{"the FIPS 81 key", "0123456789abcdef", "0022446688aaccee"},
                {"the weak key of 0x01 bytes", "0101010101010101", "0000000000000000"},
                {"the weak key of 0xfe bytes", "fefefefefefefefe", "ffffffffffffffff"}};
    const Bytes input = random_bytes(24, 5);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(des_enc(input, from_hex(row.key)), des_enc(input, from_hex(row.same_but_parity)));
    }
}

TEST(DesPair, AcceptsWeakKeysWhereEncryptingTwiceIsIdentity) {
    const struct {
        const char* what;  // named, so that no key shows in the test's output
        const char* key;
    } rows[] = {{"0x01 bytes", "0101010101010101"},
                {"0xfe bytes", "fefefefefefefefe"},
                {"0xe0 and 0xf1 halves", "e0e0e0e0f1f1f1f1"},
                {"0x1f and 0x0e halves", "1f1f1f1f0e0e0e0e"}};
    const Bytes input = from_text("weak key");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Bytes key = from_hex(row.key);
        const Bytes once = des_enc(input, key);
        EXPECT_NE(once, input);
        EXPECT_EQ(des_enc(once, key), input);
    }
}

}  // namespace
}  // namespace ri3zed::test
