// The plan that splits a call between the engines (plan_call in
// transform/call_plan.cpp), for every pair of variants the processor runs:
// that it covers every block once, in the order the walker takes, and that
// the pairs' transforms agree with OpenSSL's EVP either side of every length
// where the plan changes (a part more or less, a batch more or less, the
// blockwise DES joining or leaving), in place and not, whole and partial
// last blocks; and that a call the plan gives to both engines leaves no key
// on the stack.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/platform.hpp"
#include "support/des_operations.hpp"
#include "support/engine_pairs.hpp"
#include "support/hex.hpp"
#include "support/openssl_reference.hpp"
#include "support/stack_after.hpp"
#include "transform/transforms.hpp"

namespace ri3zed::test {
namespace {

// What the plan looks like, batches counted: a change of any of it is a
// length either side of which the call runs otherwise.
using Shape = std::vector<std::int32_t>;

Shape shape_of(const CallPlan& plan) {
    Shape shape;
    for (std::int32_t part = 0; part < plan.bitsliced_parts; ++part) {
        const auto batch =
            static_cast<std::int32_t>(bitsliced_batch_blocks(plan.bitsliced[part].variant));
        shape.push_back(static_cast<std::int32_t>(plan.bitsliced[part].variant));
        shape.push_back((plan.bitsliced[part].blocks + batch - 1) / batch);
    }
    shape.push_back(plan.blockwise_blocks > 0 ? 1 : 0);
    return shape;
}

// The longest call the checks below look at: two batches of the widest
// variant and some.
std::int32_t longest_blocks(const EngineVariants& pair) {
    return 2 * static_cast<std::int32_t>(bitsliced_batch_blocks(pair.bitsliced)) + 130;
}

TEST(EnginePlan, CoversEveryBlockOnceWidestFirst) {
    for (const EngineVariants& pair : available_pairs()) {
        for (const bool triple : {false, true}) {
            SCOPED_TRACE(pair_name(pair) + (triple ? ", triple DES" : ", DES"));
            const std::int32_t takeover = bitsliced_takeover_blocks(pair, triple);
            for (std::int32_t blocks = 1; blocks <= 3 * longest_blocks(pair); ++blocks) {
                const CallPlan plan = plan_call(pair, blocks, triple);
                std::int32_t covered = plan.blockwise_blocks;
                ASSERT_GE(plan.blockwise_blocks, 0) << blocks << " blocks";
                if (blocks < takeover) {
                    ASSERT_EQ(plan.bitsliced_parts, 0) << blocks << " blocks";
                }
                for (std::int32_t part = 0; part < plan.bitsliced_parts; ++part) {
                    const BitslicedVariant variant = plan.bitsliced[part].variant;
                    const auto batch = static_cast<std::int32_t>(bitsliced_batch_blocks(variant));
                    ASSERT_LE(static_cast<int>(variant), static_cast<int>(pair.bitsliced));
                    ASSERT_GT(plan.bitsliced[part].blocks, 0) << blocks << " blocks";
                    if (part > 0) {
                        ASSERT_LT(static_cast<int>(variant),
                                  static_cast<int>(plan.bitsliced[part - 1].variant));
                    }
                    // Only the last part of all may end in a short batch.
                    const bool last =
                        part + 1 == plan.bitsliced_parts && plan.blockwise_blocks == 0;
                    if (!last) {
                        ASSERT_EQ(plan.bitsliced[part].blocks % batch, 0) << blocks << " blocks";
                    }
                    covered += plan.bitsliced[part].blocks;
                }
                ASSERT_EQ(covered, blocks);
            }
        }
    }
}

// The lengths, in blocks, at which the plan changes, from 1 block to
// longest_blocks.
std::vector<std::int32_t> switches(const EngineVariants& pair, bool triple) {
    std::vector<std::int32_t> found{1};
    Shape before = shape_of(plan_call(pair, 1, triple));
    for (std::int32_t blocks = 2; blocks <= longest_blocks(pair); ++blocks) {
        Shape now = shape_of(plan_call(pair, blocks, triple));
        if (now != before) found.push_back(blocks);
        before = std::move(now);
    }
    return found;
}

Bytes reference(const Operation& operation, const Bytes& blocks, const Bytes& first,
                const Bytes& second) {
    return operation.triple ? evp_des_ede_ecb(blocks, first, second, operation.encrypt)
                            : evp_des_ecb(blocks, first, operation.encrypt);
}

// The pair's transform of input, into a buffer of its own or in place.
Bytes transformed_on(const EngineVariants& pair, const Operation& operation, const Bytes& input,
                     const Bytes& first, const Bytes& second, bool in_place) {
    const auto length = static_cast<std::int32_t>(input.size());
    Bytes output(static_cast<std::size_t>(output_length(length)), 0xEE);
    Bytes buffer = input;
    buffer.resize(output.size(), 0xCC);
    const unsigned char* from = in_place ? buffer.data() : input.data();
    unsigned char* to = in_place ? buffer.data() : output.data();
    std::int32_t written = 0;
    if (operation.triple) {
        PreparedKey first_prepared;
        PreparedKey second_prepared;
        prepare_key(first_prepared, first.data(), pair.blockwise);
        prepare_key(second_prepared, second.data(), pair.blockwise);
        written = triple_des_on(pair, from, length, to, first_prepared, second_prepared,
                                operation.operation);
        wipe(first_prepared);
        wipe(second_prepared);
    } else {
        written = single_des_on(pair, from, length, to, first.data(), operation.operation);
    }
    EXPECT_EQ(written, output_length(length));
    return in_place ? buffer : output;
}

TEST(EnginePlan, MatchesOpenSslEvpEitherSideOfEverySwitch) {
    std::uint32_t seed = 7000;
    for (const EngineVariants& pair : available_pairs()) {
        for (const Operation& operation : operations) {
            SCOPED_TRACE(pair_name(pair) + ", " + operation.name);
            std::set<std::int32_t> lengths;
            for (const std::int32_t blocks : switches(pair, operation.triple)) {
                for (const std::int32_t near : {blocks - 1, blocks, blocks + 1}) {
                    if (near <= 0) continue;
                    lengths.insert(near * 8);
                    lengths.insert(near * 8 - 3);
                }
            }
            for (const std::int32_t length : lengths) {
                const Bytes first = random_bytes(8, seed);
                const Bytes second = random_bytes(8, seed + 1);
                const Bytes input = random_bytes(static_cast<std::size_t>(length), seed + 2);
                seed += 3;
                const Bytes expected =
                    reference(operation, padded(input, operation.pad_byte), first, second);
                for (const bool in_place : {false, true}) {
                    ASSERT_EQ(transformed_on(pair, operation, input, first, second, in_place),
                              expected)
                        << length << " bytes" << (in_place ? ", in place" : "");
                }
            }
        }
    }
}

// Whether stack holds the key's 8 bytes or any of its 16 round keys (as
// the blockwise DES holds them), at any alignment.
bool holds_key(const Bytes& stack, const Bytes& key) {
    std::vector<Bytes> secrets{key};
    BlockwiseKey schedule;
    prepare_blockwise_key_portable(schedule, key.data());
    for (const std::uint64_t round_key : schedule.round_keys) {
        Bytes bytes(8);
        std::memcpy(bytes.data(), &round_key, 8);
        secrets.push_back(bytes);
    }
    wipe(schedule);
    return std::any_of(secrets.begin(), secrets.end(), [&](const Bytes& secret) {
        return std::search(stack.begin(), stack.end(), secret.begin(), secret.end()) != stack.end();
    });
}

TEST(EnginePlan, CallsOnBothEnginesLeaveNoKeyOnTheStack) {
    const Bytes key = from_hex("3b9f04c86e12d7a5");
    for (const EngineVariants& pair : available_pairs()) {
        for (const bool triple : {false, true}) {
            // The first length whose plan has both a bitsliced part and the
            // blockwise DES, a partial last block in the blockwise part.
            std::int32_t blocks = 0;
            for (std::int32_t n = 1; n <= longest_blocks(pair) && blocks == 0; ++n) {
                const CallPlan plan = plan_call(pair, n, triple);
                if (plan.bitsliced_parts > 0 && plan.blockwise_blocks > 0) blocks = n;
            }
            if (blocks == 0) continue;
            SCOPED_TRACE(pair_name(pair) + (triple ? ", triple DES, " : ", DES, ") +
                         std::to_string(blocks) + " blocks");
            const Bytes input(static_cast<std::size_t>(blocks) * 8, 0x33);
            Bytes output(input.size(), 0);
            const auto length = static_cast<std::int32_t>(input.size()) - 3;
            const auto call = [&] {
                if (triple) {
                    PreparedKey prepared;
                    prepare_key(prepared, key.data(), pair.blockwise);
                    triple_des_on(pair, input.data(), length, output.data(), prepared, prepared,
                                  DesOperation::ede_encrypt);
                    wipe(prepared);
                } else {
                    single_des_on(pair, input.data(), length, output.data(), key.data(),
                                  DesOperation::des_encrypt);
                }
            };
            // Once beforehand, so that what the engines import is bound (see
            // stack_residue_test.cpp).
            call();
            EXPECT_FALSE(holds_key(stack_after(call), key));
        }
    }
}

}  // namespace
}  // namespace ri3zed::test
