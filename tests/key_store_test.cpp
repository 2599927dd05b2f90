// Locating, reading and holding the key material, seen through fresh copies
// of the library as a newly started host would see them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <thread>
#include <vector>

#include "keys/key_file.hpp"
#include "support/fresh_library.hpp"
#include "support/hex.hpp"
#include "support/key_file_fixture.hpp"
#include "support/openssl_reference.hpp"

namespace ri3zed::test {
namespace {

const Bytes sample = from_text("key store sample");

// What ZuEnc at index 4 must give for sample under keys.
Bytes expected_cipher(const TestKeys& keys) {
    return evp_des_ede_ecb(padded(sample, 0x20), keys.index_keys[4], keys.second_key, true);
}

// ZuEnc of sample at index 4 through lib; empty when the call is refused.
Bytes encrypt_sample(const FreshLibrary& library) {
    Bytes output(sample.size(), 0xEE);
    const std::int32_t written =
        library.zu_enc(sample.data(), static_cast<std::int32_t>(sample.size()), output.data(), 4);
    if (written < 0) {
        EXPECT_EQ(output, Bytes(sample.size(), 0xEE)) << "a refused call wrote output";
        return {};
    }
    output.resize(static_cast<std::size_t>(written));
    return output;
}

TestKeys other_test_keys() {
    TestKeys keys = standard_test_keys();
    keys.index_keys[4] = from_hex("fedcba9876543210");
    return keys;
}

TEST(KeyFileReader, ReadsOnlyRegularFilesUpTo64KiB) {
    ScratchFolder folder;
    const std::string at_limit(max_key_file_size, '#');
    write_file(folder / "at-limit", at_limit);
    write_file(folder / "past-limit", at_limit + "#");
    write_file(folder / "empty", "");
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    const struct {
        const char* what;
        std::filesystem::path path;
        KeyFileReadStatus status;
        std::size_t length;
    } rows[] = {
        {"exactly 64 KiB", folder / "at-limit", KeyFileReadStatus::ok, max_key_file_size},
        {"empty file", folder / "empty", KeyFileReadStatus::ok, 0},
        {"one byte past 64 KiB", folder / "past-limit", KeyFileReadStatus::too_large, 0},
        {"missing file", folder / "missing", KeyFileReadStatus::not_found, 0},
        {"missing folder", folder / "missing" / "keys", KeyFileReadStatus::not_found, 0},
        {"a directory", folder.path(), KeyFileReadStatus::not_regular_file, 0},
        {"an endless device", "/dev/zero", KeyFileReadStatus::not_regular_file, 0},
        {"a pipe with no writer", folder / "fifo", KeyFileReadStatus::not_regular_file, 0},
    };
    std::vector<char> buffer(max_key_file_size);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::size_t length = 12345;
        EXPECT_EQ(read_key_file(row.path.c_str(), buffer.data(), length), row.status);
        if (row.status == KeyFileReadStatus::ok) {
            EXPECT_EQ(length, row.length);
        }
    }
}

TEST(KeyStore, ReadsTheFileNamedByTheVariable) {
    ScratchFolder folder;
    write_file(folder / "named.keys", key_file_text(standard_test_keys()));
    ScopedEnvironment variable("RI3ZED_KEYS", (folder / "named.keys").string());
    FreshLibrary library(folder.path());
    EXPECT_EQ(encrypt_sample(library), expected_cipher(standard_test_keys()));
}

TEST(KeyStore, ReadsRi3zedKeysBesideTheLibraryWhenTheVariableIsUnsetOrEmpty) {
    if (configured_key_file() != nullptr) {
        GTEST_SKIP() << "this build reads its default key file, not one beside the library";
    }
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(value ? "empty" : "unset");
        ScratchFolder folder;
        write_file(folder / "Ri3zed.keys", key_file_text(standard_test_keys()));
        ScopedEnvironment variable("RI3ZED_KEYS", value);
        FreshLibrary library(folder.path());
        EXPECT_EQ(encrypt_sample(library), expected_cipher(standard_test_keys()));
    }
}

TEST(KeyStore, RefusesWithoutUsableKeyMaterial) {
    ScratchFolder folder;
    std::string incomplete = key_file_text(standard_test_keys());
    incomplete.resize(incomplete.rfind("second"));
    write_file(folder / "incomplete.keys", incomplete);
    write_file(folder / "huge.keys",
               key_file_text(standard_test_keys()) + std::string(max_key_file_size, '#'));
    for (const std::string& path :
         {(folder / "missing.keys").string(), (folder / "incomplete.keys").string(),
          (folder / "huge.keys").string(), folder.path().string(), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        ScopedEnvironment variable("RI3ZED_KEYS", path);
        ScratchFolder library_folder;
        FreshLibrary library(library_folder.path());
        EXPECT_TRUE(encrypt_sample(library).empty());
        Bytes output(8, 0xEE);
        EXPECT_EQ(library.zu_dec(sample.data(), 8, output.data(), 4), -1);
        // The single-DES pair never needs the key material.
        const Bytes key = from_hex("0123456789abcdef");
        EXPECT_EQ(library.des_enc(sample.data(), 8, output.data(), key.data()), 8);
    }
}

TEST(KeyStore, RetriesAfterAFailedReadUntilTheFileIsDeployed) {
    ScratchFolder folder;
    ScopedEnvironment variable("RI3ZED_KEYS", (folder / "later.keys").string());
    FreshLibrary library(folder.path());
    EXPECT_TRUE(encrypt_sample(library).empty());
    write_file(folder / "later.keys", "0 0101010101010101\n");  // still incomplete
    EXPECT_TRUE(encrypt_sample(library).empty());
    write_file(folder / "later.keys", key_file_text(standard_test_keys()));
    EXPECT_EQ(encrypt_sample(library), expected_cipher(standard_test_keys()));
}

TEST(KeyStore, MaterialStaysFixedOnceRead) {
    ScratchFolder folder;
    write_file(folder / "fixed.keys", key_file_text(standard_test_keys()));
    ScopedEnvironment variable("RI3ZED_KEYS", (folder / "fixed.keys").string());
    FreshLibrary library(folder.path());
    const Bytes first = encrypt_sample(library);
    ASSERT_EQ(first, expected_cipher(standard_test_keys()));
    ASSERT_NE(expected_cipher(other_test_keys()), first);

    write_file(folder / "fixed.keys", key_file_text(other_test_keys()));
    EXPECT_EQ(encrypt_sample(library), first);
    std::filesystem::remove(folder / "fixed.keys");
    EXPECT_EQ(encrypt_sample(library), first);
    // A host started now would read the new file.
    write_file(folder / "fixed.keys", key_file_text(other_test_keys()));
    ScratchFolder other_folder;
    FreshLibrary restarted(other_folder.path());
    EXPECT_EQ(encrypt_sample(restarted), expected_cipher(other_test_keys()));
}

TEST(KeyStoreConcurrency, ThreadsRacingTheFirstCallAllSeeTheSameMaterial) {
    for (int round = 0; round < 5; ++round) {
        ScratchFolder folder;
        write_file(folder / "race.keys", key_file_text(standard_test_keys()));
        ScopedEnvironment variable("RI3ZED_KEYS", (folder / "race.keys").string());
        FreshLibrary library(folder.path());
        constexpr int thread_count = 8;
        std::barrier start(thread_count);
        std::vector<Bytes> results(thread_count);
        std::vector<std::thread> threads;
        threads.reserve(thread_count);
        for (int t = 0; t < thread_count; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                results[static_cast<std::size_t>(t)] = encrypt_sample(library);
            });
        }
        for (auto& thread : threads) thread.join();
        for (const Bytes& result : results)
            EXPECT_EQ(result, expected_cipher(standard_test_keys()));
    }
}

}  // namespace
}  // namespace ri3zed::test
