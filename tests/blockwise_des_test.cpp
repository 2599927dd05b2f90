// The blockwise DES, every variant the processor runs, through its entry
// point and its own key preparation (support/engine_calls.hpp): every
// operation on one to blockwise_group_blocks blocks, in place and not,
// against OpenSSL's EVP; and every variant's round keys against a key
// schedule worked out here from FIPS 46-3's tables, bit by bit, and the
// cipher under them against OpenSSL's. The known answers, weak keys and
// parity bits along every route are in des_pair_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/des_operations.hpp"
#include "support/des_routes.hpp"
#include "support/des_vectors.hpp"
#include "support/engine_calls.hpp"
#include "support/hex.hpp"
#include "transform/des/blockwise/blockwise_des.hpp"
#include "transform/des/des_tables.hpp"

namespace ri3zed::test {
namespace {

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

// Each variant's entry point, under keys the variant prepares itself.
using EveryBlockwiseVariant = DesRouteTest;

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
                    route_output(GetParam(), operation, input, first_key, second_key, in_place),
                    openssl_output(operation, input, first_key, second_key));
            }
        }
    }
}

TEST_P(EveryBlockwiseVariant, PreparesTheStandardsRoundKeys) {
    std::vector<std::pair<std::string, Bytes>> keys;
    for (const auto& row : des_known_answers) keys.emplace_back(row.source, from_hex(row.key));
    for (const auto& row : des_weak_keys) keys.emplace_back(row.what, from_hex(row.key));
    // Parity bits are no part of the round keys.
    for (const auto& row : parity_only_pairs) {
        keys.emplace_back(row.what, from_hex(row.key));
        keys.emplace_back(std::string(row.what) + ", parity changed",
                          from_hex(row.same_but_parity));
    }
    keys.emplace_back("all bits set", Bytes(8, 0xff));
    for (std::uint32_t seed = 100; seed < 132; ++seed) {
        // (Formatted, not concatenated: GCC 12 warns falsely on std::string's
        // operator+ here in 32-bit builds.)
        char what[32];
        std::snprintf(what, sizeof what, "random key %u", static_cast<unsigned>(seed));
        keys.emplace_back(what, random_bytes(8, seed));
    }
    // A group of blocks that the variant runs under its own round keys, both
    // ways (decryption takes them in reverse), as OpenSSL does under the key.
    const Bytes probe = random_bytes(blockwise_group_blocks * 8, 7);
    for (const auto& [what, key] : keys) {
        SCOPED_TRACE(what);
        expect_same_schedule(blockwise_round_keys(GetParam().engine.blockwise, key),
                             reference_schedule(key));
        for (const Operation& operation : {encrypting(false), decrypting(false)}) {
            SCOPED_TRACE(operation.name);
            EXPECT_EQ(route_output(GetParam(), operation, probe, key, key, false),
                      openssl_output(operation, probe, key, key));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Blockwise, EveryBlockwiseVariant,
                         testing::ValuesIn(blockwise_entry_points()), route_name);

}  // namespace
}  // namespace ri3zed::test
