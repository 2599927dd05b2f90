// The blockwise DES, every variant the processor runs, through its entry
// point (run_blockwise) and its own key preparation: every operation on one
// to blockwise_group_blocks blocks, in place and not, against OpenSSL's EVP;
// the public known answers; weak keys; keys that differ only in parity. And
// every variant's round keys against a key schedule worked out here from
// FIPS 46-3's tables, bit by bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "support/des_vectors.hpp"
#include "support/hex.hpp"
#include "support/openssl_reference.hpp"
#include "transform/des/blockwise/blockwise_des.hpp"
#include "transform/des/des_tables.hpp"

namespace ri3zed::test {
namespace {

struct Operation {
    const char* name;
    DesOperation operation;
    bool triple;
    bool encrypt;
};

const Operation operations[] = {
    {"DES encrypt", DesOperation::des_encrypt, false, true},
    {"DES decrypt", DesOperation::des_decrypt, false, false},
    {"EDE encrypt", DesOperation::ede_encrypt, true, true},
    {"EDE decrypt", DesOperation::ede_decrypt, true, false},
};

const Operation& des_encrypt = operations[0];

// The variant's own key preparation, called directly.
BlockwiseKey prepared(BlockwiseVariant variant, const Bytes& key) {
    using enum BlockwiseVariant;
    BlockwiseKey result;
    prepare_blockwise_key_portable(result, key.data());
    switch (variant) {
        case ssse3:
            if constexpr (blockwise_variant_built(ssse3)) {
                prepare_blockwise_key_ssse3(result, key.data());
            }
            break;
        case avx2:
            if constexpr (blockwise_variant_built(avx2)) {
                prepare_blockwise_key_avx2(result, key.data());
            }
            break;
        case avx512:
            if constexpr (blockwise_variant_built(avx512)) {
                prepare_blockwise_key_avx512(result, key.data());
            }
            break;
        case neon:
            if constexpr (blockwise_variant_built(neon)) {
                prepare_blockwise_key_neon(result, key.data());
            }
            break;
        case portable:
            break;
    }
    return result;
}

// The round keys as FIPS 46-3 describes them, one bit at a time: PC-1 into
// C and D, each round's left shifts, PC-2, then each S-box's six bits in a
// byte of their own as BlockwiseKey holds them.
BlockwiseKey reference_schedule(const Bytes& key) {
    using namespace des_tables;
    auto key_bit = [&](int n) { return (key[(n - 1) / 8] >> (7 - (n - 1) % 8)) & 1; };
    int c[28];
    int d[28];
    for (int i = 0; i < 28; ++i) {
        c[i] = key_bit(permuted_choice_1[i]);
        d[i] = key_bit(permuted_choice_1[28 + i]);
    }
    BlockwiseKey schedule{};
    for (int round = 0; round < rounds; ++round) {
        for (int shift = 0; shift < left_shifts[round]; ++shift) {
            std::rotate(c, c + 1, c + 28);
            std::rotate(d, d + 1, d + 28);
        }
        for (int i = 0; i < 48; ++i) {
            const int chosen = permuted_choice_2[i];  // 1-28 in C, 29-56 in D
            const int bit = chosen <= 28 ? c[chosen - 1] : d[chosen - 29];
            schedule.round_keys[round] |= std::uint64_t(bit) << (8 * (i / 6) + 5 - i % 6);
        }
    }
    return schedule;
}

// Compared round by round without printing either: round keys are key
// material.
void expect_same_schedule(const BlockwiseKey& actual, const BlockwiseKey& expected) {
    for (int round = 0; round < des_tables::rounds; ++round) {
        EXPECT_TRUE(actual.round_keys[round] == expected.round_keys[round])
            << "round key " << round + 1 << " differs";
    }
}

// The variant's output for whole blocks of input, under keys the variant
// prepares itself; single DES is given no second key, which it must not
// read. A canary block past the output must survive, and input that is not
// the output must be left as it was.
Bytes variant_output(BlockwiseVariant variant, const Operation& operation, const Bytes& input,
                     const Bytes& first_key, const Bytes& second_key, bool in_place) {
    const BlockwiseKey first = prepared(variant, first_key);
    const BlockwiseKey second = prepared(variant, second_key);
    Bytes output(input.size() + 8, 0xEE);
    Bytes source = input;
    if (in_place) std::copy(input.begin(), input.end(), output.begin());
    const BlockwiseBlocks call{operation.operation,
                               &first,
                               operation.triple ? &second : nullptr,
                               in_place ? output.data() : source.data(),
                               output.data(),
                               input.size() / 8};
    run_blockwise(variant, call);
    for (std::size_t i = input.size(); i < output.size(); ++i) {
        EXPECT_EQ(output[i], 0xEE) << "byte " << i << " past the output";
    }
    EXPECT_EQ(source, input) << "the input changed";
    output.resize(input.size());
    return output;
}

Bytes reference_output(const Operation& operation, const Bytes& input, const Bytes& first_key,
                       const Bytes& second_key) {
    return operation.triple ? evp_des_ede_ecb(input, first_key, second_key, operation.encrypt)
                            : evp_des_ecb(input, first_key, operation.encrypt);
}

class EveryBlockwiseVariant : public testing::TestWithParam<BlockwiseVariant> {
protected:
    void SetUp() override {
        if (!blockwise_variant_available(GetParam())) {
            GTEST_SKIP() << name_of(GetParam()) << " is not available on this processor";
        }
    }
};

TEST_P(EveryBlockwiseVariant, MatchesOpenSslEvpOnEveryCountOfBlocks) {
    std::uint32_t seed = 1;
    for (const Operation& operation : operations) {
        for (std::size_t blocks = 1; blocks <= blockwise_group_blocks; ++blocks) {
            for (const bool in_place : {false, true}) {
                SCOPED_TRACE(std::string(operation.name) + ", " + std::to_string(blocks) +
                             " blocks" + (in_place ? ", in place" : ""));
                const Bytes first_key = random_bytes(8, seed++);
                const Bytes second_key = random_bytes(8, seed++);
                const Bytes input = random_bytes(blocks * 8, seed++);
                EXPECT_EQ(
                    variant_output(GetParam(), operation, input, first_key, second_key, in_place),
                    reference_output(operation, input, first_key, second_key));
            }
        }
    }
}

TEST_P(EveryBlockwiseVariant, GivesThePublicKnownAnswers) {
    // Each row both ways: encrypt the (padded) plain text, decrypt the cipher.
    auto check = [&](const char* source, const Operation& forward, const Operation& backward,
                     const Bytes& first, const Bytes& second, const Bytes& plain,
                     const char* cipher) {
        SCOPED_TRACE(source);
        EXPECT_EQ(to_hex(variant_output(GetParam(), forward, plain, first, second, false)), cipher);
        EXPECT_EQ(variant_output(GetParam(), backward, from_hex(cipher), first, second, true),
                  plain);
    };
    for (const auto& row : des_known_answers) {
        const Bytes key = from_hex(row.key);
        check(row.source, operations[0], operations[1], key, key, padded(from_hex(row.plain), 0x00),
              row.cipher);
    }
    for (const auto& row : triple_des_known_answers) {
        check(row.source, operations[2], operations[3], from_hex(row.first_key),
              from_hex(row.second_key), padded(from_hex(row.plain), 0x20), row.cipher);
    }
}

TEST_P(EveryBlockwiseVariant, AcceptsWeakKeys) {
    // Under a weak key encryption is its own inverse.
    const Bytes input = random_bytes(blockwise_group_blocks * 8, 9);
    for (const auto& row : des_weak_keys) {
        SCOPED_TRACE(row.what);
        const Bytes key = from_hex(row.key);
        const Bytes once = variant_output(GetParam(), des_encrypt, input, key, key, false);
        EXPECT_EQ(once, reference_output(des_encrypt, input, key, key));
        EXPECT_EQ(variant_output(GetParam(), des_encrypt, once, key, key, true), input);
    }
}

TEST_P(EveryBlockwiseVariant, IgnoresParityBits) {
    const Bytes input = random_bytes(3 * 8, 21);
    for (const auto& row : parity_only_pairs) {
        SCOPED_TRACE(row.what);
        const Bytes key = from_hex(row.key);
        const Bytes other = from_hex(row.same_but_parity);
        expect_same_schedule(prepared(GetParam(), other), prepared(GetParam(), key));
        for (const Operation& operation : operations) {
            SCOPED_TRACE(operation.name);
            EXPECT_EQ(variant_output(GetParam(), operation, input, other, key, false),
                      reference_output(operation, input, key, other));
        }
    }
}

TEST_P(EveryBlockwiseVariant, PreparesTheStandardsRoundKeys) {
    std::vector<std::pair<std::string, Bytes>> keys;
    for (const auto& row : des_known_answers) keys.emplace_back(row.source, from_hex(row.key));
    for (const auto& row : des_weak_keys) keys.emplace_back(row.what, from_hex(row.key));
    keys.emplace_back("all bits set", Bytes(8, 0xff));
    for (std::uint32_t seed = 100; seed < 132; ++seed) {
        // (Formatted, not concatenated: GCC 12 warns falsely on std::string's
        // operator+ here in 32-bit builds.)
        char what[32];
        std::snprintf(what, sizeof what, "random key %u", static_cast<unsigned>(seed));
        keys.emplace_back(what, random_bytes(8, seed));
    }
    for (const auto& [what, key] : keys) {
        SCOPED_TRACE(what);
        const BlockwiseKey own = prepared(GetParam(), key);
        expect_same_schedule(own, reference_schedule(key));
        expect_same_schedule(own, prepared(BlockwiseVariant::portable, key));
    }
}

INSTANTIATE_TEST_SUITE_P(Blockwise, EveryBlockwiseVariant, testing::ValuesIn(blockwise_variants),
                         [](const testing::TestParamInfo<BlockwiseVariant>& info) {
                             return std::string(name_of(info.param));
                         });

}  // namespace
}  // namespace ri3zed::test

namespace ri3zed {

// The variant by name in the test's output, found by GoogleTest through the
// enum's namespace.
static void PrintTo(BlockwiseVariant variant, std::ostream* out) { *out << name_of(variant); }

}  // namespace ri3zed
