// No transform allocates heap memory: this program replaces malloc and its
// relatives with counting versions and watches the library's calls. It is
// built only where no sanitizer owns malloc.

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>

#include "Ri3zed.h"
#include "keys/key_file.hpp"
#include "support/fresh_library.hpp"
#include "support/hex.hpp"
#include "support/key_file_fixture.hpp"

// glibc's own allocator entry points, which the replacements forward to.
extern "C" {  // NOLINTBEGIN(bugprone-reserved-identifier)
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}  // NOLINTEND(bugprone-reserved-identifier)

namespace {
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};

void note_allocation() {
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    note_allocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    note_allocation();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    note_allocation();
    return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    note_allocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    note_allocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
    note_allocation();
    *result = __libc_memalign(alignment, size);
    return *result == nullptr ? 12 /* ENOMEM */ : 0;
}
}

namespace ri3zed::test {
namespace {

// Counts the allocations made while call runs.
template <typename Call>
int allocations_during(Call&& call) {
    allocations = 0;
    counting = true;
    call();
    counting = false;
    return allocations.load();
}

TEST(HeapFree, TransformsAllocateNothing) {
    // The counting allocator must see an allocation made through the C
    // library (called through a volatile pointer so it cannot be elided).
    static void* (*volatile allocate)(std::size_t) = std::malloc;
    ASSERT_GT(allocations_during([] { std::free(allocate(16)); }), 0);

    // A length for each DES a call may run on: OpenSSL's (one block), the
    // interleaved one (a few) and the bitsliced one (many).
    const Bytes key = from_hex("0123456789abcdef");
    Bytes input = random_bytes(4099, 1);
    Bytes output(input.size() + 8);
    for (const std::int32_t length : {7, 61, 4099}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        EXPECT_EQ(allocations_during([&] {
                      DesEnc(input.data(), length, output.data(), key.data());
                      DesDec(input.data(), length, output.data(), key.data());
                      DesEnc(input.data(), length, input.data(), key.data());
                      DesEnc(nullptr, -1, nullptr, nullptr);
                  }),
                  0);
        // The first triple-DES call reads the key file, and allocates
        // nothing doing so either.
        EXPECT_EQ(allocations_during([&] {
                      ZuEnc(input.data(), length, output.data(), 5);
                      ZuDec(input.data(), length, output.data(), 5);
                      ZuEnc(input.data(), length, output.data(), 32);
                  }),
                  0);
    }
}

TEST(HeapFree, GetIndexKeyAllocatesNothing) {
    EXPECT_EQ(allocations_during([] {
                  for (int i = 0; i < 100; ++i) GetIndexKey();
              }),
              0);
}

TEST(HeapFree, AFailedKeyFileReadAllocatesNothing) {
    ScratchFolder folder;
    ScopedEnvironment variable("RI3ZED_KEYS", (folder / "missing.keys").string());
    FreshLibrary library(folder.path());
    unsigned char block[8] = {};
    EXPECT_EQ(allocations_during([&] { EXPECT_EQ(library.zu_enc(block, 8, block, 1), -1); }), 0);
}

// The usual deployment: no RI3ZED_KEYS, the key file found beside the
// library through the kernel's record of its mapping.
TEST(HeapFree, FindingTheKeyFileBesideTheLibraryAllocatesNothing) {
    if (configured_key_file() != nullptr) {
        GTEST_SKIP() << "this build reads its default key file, not one beside the library";
    }
    ScratchFolder folder;
    write_file(folder / "Ri3zed.keys", key_file_text(standard_test_keys()));
    ScopedEnvironment variable("RI3ZED_KEYS", std::nullopt);
    FreshLibrary library(folder.path());
    unsigned char block[8] = {};
    EXPECT_EQ(allocations_during([&] { EXPECT_EQ(library.zu_enc(block, 8, block, 1), 8); }), 0);
}

}  // namespace
}  // namespace ri3zed::test
