// The buffer contract of all four transforms: exactly the input bytes are
// read and exactly the rounded-up output written, and calls outside the
// contract are refused with -1 before a byte is read or written.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>

#include "Ri3zed.h"
#include "support/guarded_buffer.hpp"
#include "support/hex.hpp"

namespace ri3zed::test {
namespace {

using TransformCall = std::function<std::int32_t(const unsigned char*, std::int32_t, unsigned char*)>;

const Bytes des_key = from_hex("0123456789abcdef");

struct NamedTransform {
    const char* name;
    TransformCall call;
};

const NamedTransform transforms[] = {
    {"DesEnc", [](auto in, auto n, auto out) { return DesEnc(in, n, out, des_key.data()); }},
    {"DesDec", [](auto in, auto n, auto out) { return DesDec(in, n, out, des_key.data()); }},
    {"ZuEnc", [](auto in, auto n, auto out) { return ZuEnc(in, n, out, 3); }},
    {"ZuDec", [](auto in, auto n, auto out) { return ZuDec(in, n, out, 3); }},
};

std::int32_t rounded_up(std::int32_t length) { return (length + 7) / 8 * 8; }

// A page that faults on any access: passing it as input proves that a
// refused call reads nothing.
const unsigned char* inaccessible_page() {
    static void* page = [] {
        void* mapping = mmap(nullptr, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_NONE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return mapping == MAP_FAILED ? nullptr : mapping;
    }();
    return static_cast<const unsigned char*>(page);
}

TEST(BufferContract, RefusesOutOfContractCallsAndTouchesNothing) {
    ASSERT_NE(inaccessible_page(), nullptr);
    struct Row {
        const char* what;
        std::int32_t length;
        bool null_input;
        bool null_output;
    };
    const Row rows[] = {
        {"negative length", -1, false, false},
        {"most negative length", INT32_MIN, false, false},
        {"length just past the limit", RI3ZED_MAX_LENGTH + 1, false, false},
        {"largest int32 length", INT32_MAX, false, false},
        {"null input", 8, true, false},
        {"null output", 8, false, true},
        {"both null", 1, true, true},
    };
    for (const auto& transform : transforms) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(transform.name) + ": " + row.what);
            Bytes output(64, 0xEE);
            EXPECT_EQ(transform.call(row.null_input ? nullptr : inaccessible_page(), row.length,
                                     row.null_output ? nullptr : output.data()),
                      -1);
            EXPECT_EQ(output, Bytes(64, 0xEE));
        }
    }
}

TEST(BufferContract, RefusesOverlapOtherThanExactlyInPlace) {
    struct Row {
        const char* what;
        std::ptrdiff_t output_offset;  // output relative to input
        std::int32_t length;
        bool refused;
    };
    const Row rows[] = {
        {"output one byte after input", 1, 16, true},
        {"output inside input's last block", 12, 16, true},
        {"output one byte before input", -1, 16, true},
        {"padding would land on input", 8, 9, true},  // output needs 16 bytes
        {"output a block before input", -8, 16, true},
        {"output right after input", 16, 16, false},
        {"output right before input", -16, 16, false},
        {"exactly in place", 0, 16, false},
    };
    for (const auto& transform : transforms) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(transform.name) + ": " + row.what);
            Bytes arena = random_bytes(96, 42);
            const Bytes before = arena;
            unsigned char* input = arena.data() + 40;
            const std::int32_t result = transform.call(input, row.length, input + row.output_offset);
            if (row.refused) {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(arena, before);
            } else {
                EXPECT_EQ(result, rounded_up(row.length));
            }
        }
    }
}

TEST(BufferContract, ZeroLengthReturnsZeroWhateverThePointers) {
    for (const auto& transform : transforms) {
        SCOPED_TRACE(transform.name);
        Bytes output(16, 0xEE);
        EXPECT_EQ(transform.call(nullptr, 0, nullptr), 0);
        EXPECT_EQ(transform.call(inaccessible_page(), 0, output.data()), 0);
        EXPECT_EQ(output, Bytes(16, 0xEE));
    }
}

TEST(BufferContract, DesPairRefusesANullKey) {
    const Bytes input = random_bytes(8, 1);
    Bytes output(8, 0xEE);
    EXPECT_EQ(DesEnc(input.data(), 8, output.data(), nullptr), -1);
    EXPECT_EQ(DesDec(input.data(), 8, output.data(), nullptr), -1);
    EXPECT_EQ(output, Bytes(8, 0xEE));
    EXPECT_EQ(DesEnc(input.data(), 0, output.data(), nullptr), 0);
}

TEST(BufferContract, ReadsExactlyTheInputAndWritesExactlyTheRoundedUpLength) {
    using At = GuardedBuffer::At;
    for (const auto& transform : transforms) {
        for (const std::int32_t length : {1, 5, 8, 13, 16, 100, 4096}) {
            const std::size_t size = static_cast<std::size_t>(length);
            const std::size_t output_size = static_cast<std::size_t>(rounded_up(length));
            const Bytes input = random_bytes(size, static_cast<std::uint32_t>(length));
            Bytes expected(output_size);
            ASSERT_EQ(transform.call(input.data(), length, expected.data()),
                      static_cast<std::int32_t>(output_size));
            for (const At input_guard : {At::start, At::end}) {
                for (const At output_guard : {At::start, At::end}) {
                    SCOPED_TRACE(std::string(transform.name) + " length " + std::to_string(length));
                    // Any byte read before or after the input, or written
                    // before or after the output, faults on a guard page.
                    GuardedBuffer guarded_input(size, input_guard);
                    GuardedBuffer guarded_output(output_size, output_guard);
                    std::memcpy(guarded_input.data(), input.data(), size);
                    EXPECT_EQ(transform.call(guarded_input.data(), length, guarded_output.data()),
                              static_cast<std::int32_t>(output_size));
                    EXPECT_EQ(0, std::memcmp(guarded_output.data(), expected.data(), output_size));
                }
            }
        }
    }
}

}  // namespace
}  // namespace ri3zed::test
