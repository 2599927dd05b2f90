// No key is left behind on the caller's stack. Each call runs on a thread
// whose stack is memory of the test's own; once the thread has ended, that
// memory is searched for the raw bytes of every key the call used. A
// compiler may spill a key to the stack anywhere (a 32-bit build, with its
// few registers, more readily than a 64-bit one), so this holds every
// engine, in every build the suite runs in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Ri3zed.h"
#include "platform/platform.hpp"
#include "support/fresh_library.hpp"
#include "support/hex.hpp"
#include "support/key_file_fixture.hpp"
#include "support/stack_after.hpp"
#include "transform/transforms.hpp"

namespace ri3zed::test {
namespace {

// Where in stack a key's 8 bytes lie, at any alignment; "" when nowhere.
std::string where_found(const Bytes& stack, const Bytes& key) {
    const auto at = std::search(stack.begin(), stack.end(), key.begin(), key.end());
    if (at == stack.end()) return "";
    return std::to_string(stack.end() - at) + " bytes below the stack's top";
}

// Keys no call makes by chance: the stack's own pattern never holds them.
const Bytes caller_key = from_hex("3b9f04c86e12d7a5");

// Where in stack the key's 8 bytes, or any of its 16 round keys (as the
// blockwise DES holds them), lie; "" when nowhere.
std::string where_key_found(const Bytes& stack, const Bytes& key) {
    std::string found = where_found(stack, key);
    if (!found.empty()) return "the key, " + found;
    BlockwiseKey schedule;
    prepare_blockwise_key_portable(schedule, key.data());
    for (int r = 0; r < 16 && found.empty(); ++r) {
        Bytes round_key(8);
        std::memcpy(round_key.data(), &schedule.round_keys[r], 8);
        found = where_found(stack, round_key);
        if (!found.empty()) found = "round key " + std::to_string(r + 1) + ", " + found;
    }
    wipe(schedule);
    return found;
}
// Room for the longest call below (72 bytes written, 64 read).
const Bytes input(72, 0x42);

struct CallCase {
    const char* name;
    std::int32_t length;
    bool decrypt;
};

const CallCase call_cases[] = {
    {"DesEnc of one block", 8, false},       {"DesDec of one block", 8, true},
    {"DesEnc of a partial block", 5, false}, {"DesEnc of 8 blocks", 64, false},
    {"DesDec of 8 blocks", 64, true},
};

TEST(StackResidue, DesCallsLeaveNoKeyOnTheStack) {
    for (const CallCase& row : call_cases) {
        SCOPED_TRACE(row.name);
        Bytes output(72, 0);
        const Bytes stack = stack_after([&] {
            const auto transform = row.decrypt ? DesDec : DesEnc;
            EXPECT_EQ(transform(input.data(), row.length, output.data(), caller_key.data()),
                      (row.length + 7) / 8 * 8);
        });
        EXPECT_EQ(where_key_found(stack, caller_key), "");
    }
}

// Every pair of engine variants the processor runs, short calls and long.
TEST(StackResidue, EveryEngineLeavesNoKeyOnTheStack) {
    const Bytes long_input(8 * 600, 0x33);
    for (const BlockwiseVariant blockwise : blockwise_variants) {
        if (!blockwise_variant_available(blockwise)) continue;
        for (const BitslicedVariant bitsliced : bitsliced_variants) {
            if (!bitsliced_variant_available(bitsliced)) continue;
            SCOPED_TRACE(testing::Message() << "blockwise " << static_cast<int>(blockwise)
                                            << ", bitsliced " << static_cast<int>(bitsliced));
            for (const std::size_t length : {std::size_t{8}, long_input.size()}) {
                Bytes output(long_input.size(), 0);
                const auto calls = [&] {
                    single_des_on({blockwise, bitsliced}, long_input.data(),
                                  static_cast<std::int32_t>(length), output.data(),
                                  caller_key.data(), DesOperation::des_encrypt);
                    PreparedKey prepared;
                    prepare_key(prepared, caller_key.data(), blockwise);
                    triple_des_on({blockwise, bitsliced}, long_input.data(),
                                  static_cast<std::int32_t>(length), output.data(), prepared,
                                  prepared, DesOperation::ede_decrypt);
                    wipe(prepared);
                };
                // Once beforehand, so that what the engines import is bound:
                // the library binds its imports at load, but this program,
                // which links the engines in, binds them at their first call,
                // and the dynamic loader saves the registers on the stack.
                calls();
                const Bytes stack = stack_after(calls);
                EXPECT_EQ(where_key_found(stack, caller_key), "") << length << " bytes";
            }
        }
    }
}

// The standard test keys with their all-zero and repeated-byte entries
// replaced: a stack holds such bytes by chance.
TestKeys distinctive_test_keys() {
    TestKeys keys = standard_test_keys();
    keys.index_keys[0] = from_hex("9e2d6c01b7f4835a");
    keys.index_keys[1] = from_hex("51c8e3a07d2b964f");
    keys.second_key = from_hex("c4a1e97f02d65b38");
    return keys;
}

// The first ZuEnc reads the key file and prepares all 33 keys on the
// caller's thread.
TEST(StackResidue, TheFirstZuEncLeavesNoKeyFromTheFileOnTheStack) {
    const TestKeys keys = distinctive_test_keys();
    ScratchFolder folder;
    write_file(folder / "residue.keys", key_file_text(keys));
    ScopedEnvironment variable("RI3ZED_KEYS", (folder / "residue.keys").string());
    FreshLibrary library(folder.path());
    Bytes output(8, 0);
    const Bytes stack =
        stack_after([&] { EXPECT_EQ(library.zu_enc(input.data(), 8, output.data(), 7), 8); });
    EXPECT_EQ(where_key_found(stack, keys.second_key), "") << "the second key";
    for (std::size_t index = 0; index < keys.index_keys.size(); ++index) {
        EXPECT_EQ(where_key_found(stack, keys.index_keys[index]), "") << "index key " << index;
    }
}

}  // namespace
}  // namespace ri3zed::test
