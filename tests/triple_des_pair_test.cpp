// ZuEnc and ZuDec: what is particular to the pair's key table (which entry
// an index selects, the indices it refuses). The test program installs the
// standard test key file; the pair's known answers and parity bits are in
// des_pair_test.cpp (through the exports with the other routes), what all
// four transforms share in transforms_test.cpp.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Ri3zed.h"
#include "support/des_vectors.hpp"
#include "support/hex.hpp"
#include "support/key_file_fixture.hpp"
#include "support/transformed.hpp"

namespace ri3zed::test {
namespace {

Bytes zu_enc(const Bytes& input, std::int32_t index) { return transformed(ZuEnc, input, index); }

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
