// What all four transforms share, each test run once for every row of the
// table in support/transform_table.hpp: the rounded-up length, padding with
// the pair's pad byte, the round trip, in-place calls, ECB's equal blocks and
// agreement with OpenSSL's EVP DES-ECB and DES-EDE-ECB. What only one pair
// does is in des_pair_test.cpp and triple_des_pair_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Ri3zed.h"
#include "support/hex.hpp"
#include "support/openssl_reference.hpp"
#include "support/transform_table.hpp"
#include "transform/transforms.hpp"

namespace ri3zed::test {
namespace {

// DES key 0123456789abcdef; entry 2 of the test key file holds the same key.
const KeyChoice default_key{from_hex("0123456789abcdef"), 2};

class EveryTransform : public testing::TestWithParam<Transform> {
protected:
    const Transform& inverse() const { return transforms[GetParam().inverse]; }
};

TEST_P(EveryTransform, ReturnsLengthRoundedUpToWholeBlocks) {
    const struct {
        std::int32_t length;
        std::int32_t expected;
    } rows[] = {{0, 0}, {1, 8}, {5, 8}, {7, 8}, {8, 8}, {9, 16}, {13, 16}, {16, 16}, {17, 24}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        const Bytes input = random_bytes(static_cast<std::size_t>(row.length), 7);
        Bytes output(40, 0xEE);
        EXPECT_EQ(GetParam().call(input.data(), row.length, output.data(), default_key),
                  row.expected);
        // Nothing past the rounded-up length is touched.
        for (std::size_t i = static_cast<std::size_t>(row.expected); i < output.size(); ++i) {
            EXPECT_EQ(output[i], 0xEE) << "byte " << i;
        }
    }
}

TEST_P(EveryTransform, PadsAPartialBlockWithItsPadByte) {
    const struct {
        const char* what;
        Bytes input;
    } rows[] = {
        {"1 random byte", random_bytes(1, 11)},
        {"5 random bytes", random_bytes(5, 11)},
        {"7 random bytes", random_bytes(7, 11)},
        {"13 random bytes", random_bytes(13, 11)},
        {"\"abc\"", from_text("abc")},
        // A cipher text cut short is completed like any other input; nothing
        // refuses it.
        {"FIPS 81 cipher text cut to 11 bytes", from_hex("3fa40e8a984d48156a2717")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(output_of(GetParam(), row.input, default_key),
                  output_of(GetParam(), padded(row.input, GetParam().pad_byte), default_key));
    }
}

TEST_P(EveryTransform, RoundTripReturnsInputFollowedByPadding) {
    // The FIPS 46-3 worked example's key; entry 9 of the test key file.
    const KeyChoice key{from_hex("133457799bbcdff1"), 9};
    for (const char* text : {"thirteen byte", "Attack at dawn!"}) {
        SCOPED_TRACE(text);
        const Bytes input = from_text(text);
        const Bytes output = output_of(GetParam(), input, key);
        ASSERT_EQ(output.size(), 16u);
        EXPECT_EQ(output_of(inverse(), output, key), padded(input, GetParam().pad_byte));
    }
}

TEST_P(EveryTransform, InPlaceEqualsSeparateBuffers) {
    for (const std::size_t length : {8u, 13u, 1024u}) {
        SCOPED_TRACE(length);
        const Bytes input = random_bytes(length, 3);
        Bytes buffer = padded(input, 0xAB);  // room for the rounded-up output
        const auto whole = static_cast<std::int32_t>(buffer.size());
        ASSERT_EQ(GetParam().call(buffer.data(), static_cast<std::int32_t>(length), buffer.data(),
                                  default_key),
                  whole);
        EXPECT_EQ(buffer, output_of(GetParam(), input, default_key));
        // And back, in place again.
        ASSERT_EQ(inverse().call(buffer.data(), whole, buffer.data(), default_key), whole);
        EXPECT_EQ(buffer, padded(input, GetParam().pad_byte));
    }
}

TEST_P(EveryTransform, EqualBlocksGiveEqualOutputBlocks) {
    const Bytes block = from_text("ECB mode");
    Bytes twice = block;
    twice.insert(twice.end(), block.begin(), block.end());
    const Bytes output = output_of(GetParam(), twice, default_key);
    ASSERT_EQ(output.size(), 16u);
    EXPECT_TRUE(std::equal(output.begin(), output.begin() + 8, output.begin() + 8));
}

TEST_P(EveryTransform, MatchesOpenSslEvpOnRandomBuffersAndKeys) {
    struct Case {
        KeyChoice key;
        Bytes input;
    };
    std::vector<Case> cases;
    // Random DES keys, and every index twice over.
    for (std::uint32_t seed = 1; seed <= 64; ++seed) {
        cases.push_back({{random_bytes(8, seed), static_cast<std::int32_t>((seed - 1) % 32)},
                         random_bytes(seed * 37 % 300, seed + 1000)});
    }
    // Every index once more, with inputs of other lengths.
    for (std::uint32_t index = 0; index < 32; ++index) {
        cases.push_back({{random_bytes(8, index + 2000), static_cast<std::int32_t>(index)},
                         random_bytes(index * 29 + 3, index + 500)});
    }
    for (const Case& row : cases) {
        SCOPED_TRACE("index " + std::to_string(row.key.index) + ", " +
                     std::to_string(row.input.size()) + " bytes");
        EXPECT_EQ(output_of(GetParam(), row.input, row.key),
                  GetParam().reference(padded(row.input, GetParam().pad_byte), row.key));
        // And over whole blocks as the inverse writes them: the decryptions on
        // cipher text, the encryptions on decrypted text.
        const Bytes blocks = inverse().reference(padded(row.input, inverse().pad_byte), row.key);
        EXPECT_EQ(output_of(GetParam(), blocks, row.key), GetParam().reference(blocks, row.key));
    }
}

TEST_P(EveryTransform, MatchesOpenSslEvpEitherSideOfEachEngineChange) {
    // Calls run on the blockwise DES, a group of blocks at a time, up to
    // the takeover count and on the bitsliced engine from there; the longest
    // rows span several of its batches.
    const std::int32_t takeover =
        bitsliced_takeover_blocks(fastest_engine_variants(), GetParam().pad_byte != des_pad_byte);
    const std::int32_t group = static_cast<std::int32_t>(blockwise_group_blocks);
    std::uint32_t seed = 3000;
    for (const std::int32_t blocks :
         {1, 2, group - 1, group, group + 1, takeover - 1, takeover, takeover + 1, 700}) {
        for (const std::int32_t short_by : {0, 3}) {
            const std::int32_t length = blocks * 8 - short_by;
            if (length <= 0) continue;
            SCOPED_TRACE(std::to_string(length) + " bytes");
            const KeyChoice key{random_bytes(8, seed), static_cast<std::int32_t>(seed % 32)};
            const Bytes input = random_bytes(static_cast<std::size_t>(length), seed + 1);
            seed += 2;
            EXPECT_EQ(output_of(GetParam(), input, key),
                      GetParam().reference(padded(input, GetParam().pad_byte), key));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Exported, EveryTransform, testing::ValuesIn(transforms),
                         [](const testing::TestParamInfo<Transform>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ri3zed::test
