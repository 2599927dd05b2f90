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

// Only the key's address is passed on, without a length, so the key must hold at least the 8 bytes
// of a DES key.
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
        // Decryption keeps the zero padding: a 5-byte plain text would come back as 8 bytes, the
        // last three 0x00.
        EXPECT_EQ(to_hex(des_dec(from_hex(row.cipher), key)),
                  to_hex(padded(from_hex(row.plain), 0x00)));
    }
}

TEST(DesPair, IgnoresParityBits) {
    const Bytes input = random_bytes(24, 5);
    for (const auto& row : parity_only_pairs) {
        SCOPED_TRACE(row.what);
        // DES drops the lowest bit of each key byte, so bytes 0x00 and 0x01 select the same key.
        EXPECT_EQ(des_enc(input, from_hex(row.key)), des_enc(input, from_hex(row.same_but_parity)));
    }
}

TEST(DesPair, AcceptsWeakKeysWhereEncryptingTwiceIsIdentity) {
    const Bytes input = from_text("weak key");
    for (const auto& row : des_weak_keys) {
        SCOPED_TRACE(row.what);
        const Bytes key = from_hex(row.key);
        const Bytes once = des_enc(input, key);
        // Without this check, a transform that merely copied its input would pass the next one.
        EXPECT_NE(once, input);
        // A weak key makes all 16 round keys equal, so reversing their order for decryption
        // changes nothing and encryption undoes itself.
        EXPECT_EQ(des_enc(once, key), input);
    }
}

}  // namespace
}  // namespace ri3zed::test
