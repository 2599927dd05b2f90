// The stack a call takes, held to the figures the header states: every
// call of up to RI3ZED_SHORT_CALL_LENGTH bytes within
// RI3ZED_SHORT_CALL_STACK_BYTES, the first ZuEnc, which reads the key file,
// within RI3ZED_KEY_READ_STACK_BYTES, and any call within
// RI3ZED_CALL_STACK_BYTES, on every pair of engine variants the processor
// runs (each the fastest on some processor) and through the exports. Each call runs on a stack
// filled with a pattern; its depth is the deepest byte it changed below its caller.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Ri3zed.h"
#include "platform/platform.hpp"
#include "support/engine_pairs.hpp"
#include "support/fresh_library.hpp"
#include "support/key_file_fixture.hpp"
#include "support/stack_depth.hpp"
#include "transform/transforms.hpp"

namespace ri3zed::test {
namespace {

// Every count of blocks a short call may have, with a final partial block
// and without.
std::vector<std::int32_t> short_lengths() {
    std::vector<std::int32_t> lengths{0};
    for (std::int32_t blocks = 1; blocks * 8 <= RI3ZED_SHORT_CALL_LENGTH; ++blocks) {
        lengths.push_back(blocks * 8 - 3);
        lengths.push_back(blocks * 8);
    }
    return lengths;
}

// Lengths past a short call: the first blocks after it, a batch of each
// bitsliced width and some, and bulk.
const std::int32_t long_lengths[] = {RI3ZED_SHORT_CALL_LENGTH + 1,
                                     RI3ZED_SHORT_CALL_LENGTH + 8,
                                     200,
                                     64 * 8 + 5,
                                     128 * 8 + 8,
                                     256 * 8 + 3,
                                     512 * 8 + 8,
                                     4 * 512 * 8 + 5,
                                     (1 << 20) + 3};

constexpr std::size_t buffer_size = (1 << 20) + 8;

std::size_t limit_for(std::int32_t length) {
    return length <= RI3ZED_SHORT_CALL_LENGTH ? RI3ZED_SHORT_CALL_STACK_BYTES
                                              : RI3ZED_CALL_STACK_BYTES;
}

std::vector<std::int32_t> every_length() {
    std::vector<std::int32_t> lengths = short_lengths();
    lengths.insert(lengths.end(), std::begin(long_lengths), std::end(long_lengths));
    return lengths;
}

// A throwaway key; the stack's pattern never holds it.
const unsigned char key[8] = {0x3b, 0x9f, 0x04, 0xc8, 0x6e, 0x12, 0xd7, 0xa5};

TEST(StackDepth, EveryPairOfEngineVariantsStaysWithinTheHeadersFigures) {
    std::vector<unsigned char> input(buffer_size, 0x42);
    std::vector<unsigned char> output(buffer_size);
    PreparedKey prepared;
    prepare_key(prepared, key);
    for (const EngineVariants& pair : available_pairs()) {
        for (const bool triple : {false, true}) {
            for (const std::int32_t length : every_length()) {
                const auto call = [&] {
                    if (triple) {
                        triple_des_on(pair, input.data(), length, output.data(), prepared, prepared,
                                      DesOperation::ede_decrypt);
                    } else {
                        single_des_on(pair, input.data(), length, output.data(), key,
                                      DesOperation::des_encrypt);
                    }
                };
                // Once beforehand: this program links the engines in and
                // binds what they import at its first call, on the stack.
                call();
                EXPECT_LE(stack_depth(call), limit_for(length))
                    << (triple ? "triple DES on " : "DES on ") << pair_name(pair) << ", " << length
                    << " bytes";
            }
        }
    }
    wipe(prepared);
}

// The exports as a host calls them, on the variants the processor gets.
// Each is called once beforehand, so that this program's lazy binding of
// the import (the dynamic loader's own stack) is done with.
TEST(StackDepth, TheExportsStayWithinTheHeadersFigures) {
    using Transform =
        std::int32_t (*)(const unsigned char*, std::int32_t, unsigned char*, const unsigned char*);
    using IndexTransform =
        std::int32_t (*)(const unsigned char*, std::int32_t, unsigned char*, std::int32_t);
    struct Row {
        const char* name;
        Transform des;
        IndexTransform zu;
    };
    const Row rows[] = {{"DesEnc", DesEnc, nullptr},
                        {"DesDec", DesDec, nullptr},
                        {"ZuEnc", nullptr, ZuEnc},
                        {"ZuDec", nullptr, ZuDec}};
    ScratchFolder folder;
    write_file(folder / "depth.keys", key_file_text(standard_test_keys()));
    const ScopedEnvironment variable("RI3ZED_KEYS", (folder / "depth.keys").string());
    std::vector<unsigned char> input(buffer_size, 0x42);
    std::vector<unsigned char> output(buffer_size);
    for (const Row& row : rows) {
        for (const std::int32_t length : every_length()) {
            const auto call = [&] {
                const std::int32_t written = row.des != nullptr
                                                 ? row.des(input.data(), length, output.data(), key)
                                                 : row.zu(input.data(), length, output.data(), 5);
                EXPECT_EQ(written, (length + 7) / 8 * 8);
            };
            call();
            EXPECT_LE(stack_depth(call), limit_for(length)) << row.name << ", " << length;
        }
    }
    const auto pick = [] { EXPECT_LT(GetIndexKey(), 32); };
    pick();
    EXPECT_LE(stack_depth(pick), RI3ZED_SHORT_CALL_STACK_BYTES) << "GetIndexKey";
}

// The first ZuEnc of a host reads the key file and prepares all 33 keys on
// the caller's thread.
TEST(StackDepth, TheFirstZuEncReadsTheKeyFileWithinItsFigure) {
    ScratchFolder folder;
    write_file(folder / "depth.keys", key_file_text(standard_test_keys()));
    const ScopedEnvironment variable("RI3ZED_KEYS", (folder / "depth.keys").string());
    FreshLibrary library(folder.path());
    const unsigned char input[8] = {};
    unsigned char output[8];
    const auto first = [&] { EXPECT_EQ(library.zu_enc(input, 8, output, 7), 8); };
    EXPECT_LE(stack_depth(first), RI3ZED_KEY_READ_STACK_BYTES);
}

}  // namespace
}  // namespace ri3zed::test
