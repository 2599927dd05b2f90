// The buffer contract of all four transforms: exactly the input bytes are
// read and exactly the rounded-up output written, and calls outside the
// contract are refused with -1 before a byte is read or written.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Ri3zed.h"
#include "support/des_vectors.hpp"
#include "support/guarded_buffer.hpp"
#include "support/hex.hpp"
#include "support/transform_table.hpp"

namespace ri3zed::test {
namespace {

// DES key 0123456789abcdef; ZuEnc and ZuDec at entry 3 of the test key file.
const KeyChoice contract_key{from_hex("0123456789abcdef"), 3};

// Integer division drops the remainder, so adding 7 first rounds up to whole blocks: 13 gives 20 /
// 8 * 8 = 16, while 8 stays 8 and 0 stays 0.
std::int32_t rounded_up(std::int32_t length) { return (length + 7) / 8 * 8; }

// A page that faults on any access: passing it as input proves that a
// refused call reads nothing.
const unsigned char* inaccessible_page() {
    // Mapped once, on the first call, then shared by the tests and left mapped until the program
    // ends. MAP_FAILED is not a null pointer, so it is turned into one for callers to check.
    static void* page = [] {
        void* mapping = mmap(nullptr, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_NONE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return mapping == MAP_FAILED ? nullptr : mapping;
    }();
    return static_cast<const unsigned char*>(page);
}

TEST(BufferContract, RefusesOutOfContractCallsAndTouchesNothing) {
    // Without the page, rows that should pass a non-null input would pass null instead, and a
    // refusal would say nothing about their real subject.
    ASSERT_NE(inaccessible_page(), nullptr);
    for (const auto& transform : transforms) {
        for (const auto& row : out_of_contract_calls) {
            SCOPED_TRACE(std::string(transform.name) + ": " + row.what);
            Bytes output(64, 0xEE);
            EXPECT_EQ(transform.call(row.null_input ? nullptr : inaccessible_page(), row.length,
                                     row.null_output ? nullptr : output.data(), contract_key),
                      -1);
            // Comparing all 64 bytes shows a stray write anywhere in the buffer, whatever length
            // the row claims.
            EXPECT_EQ(output, Bytes(64, 0xEE));
        }
    }
}

TEST(BufferContract, RefusesOverlapOtherThanExactlyInPlace) {
    for (const auto& transform : transforms) {
        for (const auto& row : overlap_cases) {
            SCOPED_TRACE(std::string(transform.name) + ": " + row.what);
            // Input and output share this one buffer. The input starts at byte 40, leaving 40
            // bytes before it and 56 from it onwards, so a row's offset and length, rounded up to
            // whole blocks, must stay within those bounds.
            Bytes arena = random_bytes(96, 42);
            const Bytes before = arena;
            unsigned char* input = arena.data() + 40;
            const std::int32_t result =
                transform.call(input, row.length, input + row.output_offset, contract_key);
            if (row.refused) {
                EXPECT_EQ(result, -1);
                // A refusal must leave the whole arena as it was, the input included, not just the
                // part where output would have gone.
                EXPECT_EQ(arena, before);
            } else {
                // For the overlaps that are allowed, only the returned length is checked here, not
                // the bytes produced.
                EXPECT_EQ(result, rounded_up(row.length));
            }
        }
    }
}

TEST(BufferContract, ZeroLengthReturnsZeroWhateverThePointers) {
    for (const auto& transform : transforms) {
        for (const auto& row : zero_length_cases) {
            SCOPED_TRACE(std::string(transform.name) + ": " + row.what);
            Bytes output(16, 0xEE);
            // A non-null input is still the page that faults, so a result of 0 also shows that no
            // byte was read to reach it.
            EXPECT_EQ(transform.call(row.null_input ? nullptr : inaccessible_page(), 0,
                                     row.null_output ? nullptr : output.data(), contract_key),
                      0);
            EXPECT_EQ(output, Bytes(16, 0xEE));
        }
    }
}

TEST(BufferContract, DesPairRefusesANullKey) {
    const struct {
        const char* name;
        // The type is taken from DesEnc, so the table builds only while DesDec has the same
        // signature.
        decltype(&DesEnc) call;
    } pair[] = {{"DesEnc", DesEnc}, {"DesDec", DesDec}};
    const Bytes input = random_bytes(16, 1);
    for (const auto& transform : pair) {
        for (const auto& row : null_key_cases) {
            SCOPED_TRACE(std::string(transform.name) + ": " + row.what);
            Bytes output(16, 0xEE);
            // The expected result comes from the row because the null key meets different lengths
            // and, in some rows, null buffers as well. Whatever the result, the output must stay
            // untouched.
            EXPECT_EQ(transform.call(row.null_buffers ? nullptr : input.data(), row.length,
                                     row.null_buffers ? nullptr : output.data(), nullptr),
                      row.result);
            EXPECT_EQ(output, Bytes(16, 0xEE));
        }
    }
}

TEST(BufferContract, ReadsExactlyTheInputAndWritesExactlyTheRoundedUpLength) {
    using At = GuardedBuffer::At;
    for (const auto& transform : transforms) {
        // The lengths mix whole blocks (8, 16, 4096) with partial final ones: 1 and 5 write 8
        // bytes, 13 writes 16 and 100 writes 104.
        for (const std::int32_t length : {1, 5, 8, 13, 16, 100, 4096}) {
            const std::size_t size = static_cast<std::size_t>(length);
            const std::size_t output_size = static_cast<std::size_t>(rounded_up(length));
            const Bytes input = random_bytes(size, static_cast<std::uint32_t>(length));
            Bytes expected(output_size);
            // A first call on ordinary buffers gives the bytes to compare with. The guarded runs
            // therefore test only memory bounds and repeatability; whether the cipher text is
            // right is not decided here. ASSERT stops the test if this call fails, since there
            // would be nothing to compare with.
            ASSERT_EQ(transform.call(input.data(), length, expected.data(), contract_key),
                      static_cast<std::int32_t>(output_size));
            // Each buffer is tried with its guard at either side, independently of the other,
            // which makes four runs for each length.
            for (const At input_guard : {At::start, At::end}) {
                for (const At output_guard : {At::start, At::end}) {
                    SCOPED_TRACE(std::string(transform.name) + " length " + std::to_string(length));
                    // Any byte read before or after the input, or written
                    // before or after the output, faults on a guard page.
                    GuardedBuffer guarded_input(size, input_guard);
                    GuardedBuffer guarded_output(output_size, output_guard);
                    std::memcpy(guarded_input.data(), input.data(), size);
                    EXPECT_EQ(transform.call(guarded_input.data(), length, guarded_output.data(),
                                             contract_key),
                              static_cast<std::int32_t>(output_size));
                    EXPECT_EQ(0, std::memcmp(guarded_output.data(), expected.data(), output_size));
                }
            }
        }
    }
}

}  // namespace
}  // namespace ri3zed::test
