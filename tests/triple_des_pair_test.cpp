// ZuEnc and ZuDec: public known answers, and what is particular to the pair's
// key table (which entry an index selects, the indices it refuses). The
// test program installs the standard test key file; what all four transforms
// share is in transforms_test.cpp.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Ri3zed.h"
#include "support/des_vectors.hpp"
#include "support/fresh_library.hpp"
#include "support/hex.hpp"
#include "support/key_file_fixture.hpp"
#include "support/openssl_reference.hpp"
#include "support/transformed.hpp"

namespace ri3zed::test {
namespace {

Bytes zu_enc(const Bytes& input, std::int32_t index) { return transformed(ZuEnc, input, index); }

// The index whose entry is row's first key, when keys' second key is row's
// second key; nullopt when keys do not hold the row's pair.
std::optional<std::int32_t> index_holding(const TestKeys& keys, const TripleDesKnownAnswer& row) {
    if (keys.second_key != from_hex(row.second_key)) return std::nullopt;
    for (std::size_t i = 0; i < keys.index_keys.size(); ++i) {
        if (keys.index_keys[i] == from_hex(row.first_key)) return static_cast<std::int32_t>(i);
    }
    return std::nullopt;
}

TEST(TripleDesPair, EncryptsAndDecryptsKnownAnswers) {
    const TestKeys standard = standard_test_keys();
    for (const auto& row : triple_des_known_answers) {
        SCOPED_TRACE(row.source);
        const Bytes plain = from_hex(row.plain);
        const Bytes cipher = from_hex(row.cipher);
        if (const auto index = index_holding(standard, row)) {
            // Through the linked library and the test key file.
            EXPECT_EQ(to_hex(transformed(ZuEnc, plain, *index)), row.cipher);
            EXPECT_EQ(to_hex(transformed(ZuDec, cipher, *index)), to_hex(padded(plain, 0x20)));
            continue;
        }
        // Keys the test key file does not hold: through a fresh copy of the
        // library that reads a key file holding them at entry 7.
        const ScratchFolder folder;
        TestKeys keys = standard;
        keys.index_keys[7] = from_hex(row.first_key);
        keys.second_key = from_hex(row.second_key);
        write_file(folder / "row.keys", key_file_text(keys));
        const ScopedEnvironment variable("RI3ZED_KEYS", (folder / "row.keys").string());
        const FreshLibrary library(folder.path());
        EXPECT_EQ(to_hex(transformed(library.zu_enc, plain, 7)), row.cipher);
        EXPECT_EQ(to_hex(transformed(library.zu_dec, cipher, 7)), to_hex(padded(plain, 0x20)));
    }
}

TEST(TripleDesPair, IndicesWithDifferentEntriesGiveDifferentOutput) {
    const Bytes input = from_text("same input, other key");
    const struct {
        std::int32_t index;
        std::int32_t other;
    } rows[] = {{3, 4}, {0, 31}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.index) + " and " + std::to_string(row.other));
        EXPECT_NE(zu_enc(input, row.index), zu_enc(input, row.other));
    }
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
    for (const auto& row : refused_indices) {
        for (const std::int32_t length : index_refusal_lengths) {
            SCOPED_TRACE(std::string(row.what) + ", length " + std::to_string(length));
            Bytes output(16, 0xEE);
            EXPECT_EQ(ZuEnc(input.data(), length, output.data(), row.index), -1);
            EXPECT_EQ(ZuDec(input.data(), length, output.data(), row.index), -1);
            EXPECT_EQ(output, Bytes(16, 0xEE));
        }
    }
}

}  // namespace
}  // namespace ri3zed::test
