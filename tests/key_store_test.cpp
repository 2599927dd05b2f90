// Locating, reading and holding the key material, seen through fresh copies
// of the library as a newly started host would see them.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "keys/key_file.hpp"
#include "keys/key_store.hpp"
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

// Long enough for a failed look to have lapsed.
void wait_out_the_retry_interval() {
    std::this_thread::sleep_for(std::chrono::milliseconds(key_file_retry_milliseconds + 50));
}

TEST(KeyStore, RetriesAfterAFailedReadUntilTheFileIsDeployed) {
    ScratchFolder folder;
    ScopedEnvironment variable("RI3ZED_KEYS", (folder / "later.keys").string());
    FreshLibrary library(folder.path());
    EXPECT_TRUE(encrypt_sample(library).empty());
    write_file(folder / "later.keys", "0 0101010101010101\n");  // still incomplete
    wait_out_the_retry_interval();
    EXPECT_TRUE(encrypt_sample(library).empty());
    write_file(folder / "later.keys", key_file_text(standard_test_keys()));
    wait_out_the_retry_interval();
    EXPECT_EQ(encrypt_sample(library), expected_cipher(standard_test_keys()));
}

// A host whose key file is not deployed yet is not slowed down by it: calls
// in the retry interval after a failed look are refused without looking.
TEST(KeyStore, LooksAgainOnlyOnceAFailedLookHasLapsed) {
    ScratchFolder folder;
    ScopedEnvironment variable("RI3ZED_KEYS", (folder / "later.keys").string());
    FreshLibrary library(folder.path());
    const auto failed_look = std::chrono::steady_clock::now();
    EXPECT_TRUE(encrypt_sample(library).empty());
    write_file(folder / "later.keys", key_file_text(standard_test_keys()));
    const Bytes soon = encrypt_sample(library);
    // A machine that stalled this thread past the interval makes the call
    // look, rightly; only a call inside it shows anything.
    if (std::chrono::steady_clock::now() - failed_look <
        std::chrono::milliseconds(key_file_retry_milliseconds)) {
        EXPECT_TRUE(soon.empty()) << "a call inside the retry interval looked again";
    }
    wait_out_the_retry_interval();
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

// Forks a child that makes one ZuEnc call and exits with 0 when it returned
// what it should: the sample's cipher under keys, or -1 where refused is
// allowed. A child that hangs is ended by its alarm. Returns the wait status.
int status_of_a_forked_call(const FreshLibrary& library, const TestKeys& keys, bool may_refuse) {
    const Bytes expected = expected_cipher(keys);
    const pid_t child = fork();
    if (child == 0) {
        alarm(10);
        Bytes output(sample.size() + 8, 0xEE);
        const std::int32_t written = library.zu_enc(
            sample.data(), static_cast<std::int32_t>(sample.size()), output.data(), 4);
        const bool right = written < 0
                               ? may_refuse
                               : static_cast<std::size_t>(written) == expected.size() &&
                                     std::equal(expected.begin(), expected.end(), output.begin());
        _exit(right ? 0 : 1);
    }
    int status = -1;
    if (child > 0) waitpid(child, &status, 0);
    return status;
}

std::string describe_wait_status(int status) {
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return "hung";
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? "ok" : "a wrong result";
    return "wait status " + std::to_string(status);
}

// Threads making refused calls while the key file is deployed: every call
// either is refused or gives the right bytes, and all of them find the file.
TEST(KeyStoreConcurrency, ThreadsRefusedUntilTheFileIsDeployedAllFindIt) {
    ScratchFolder folder;
    ScopedEnvironment variable("RI3ZED_KEYS", (folder / "late.keys").string());
    FreshLibrary library(folder.path());
    constexpr int thread_count = 8;
    std::atomic<int> found{0};
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&] {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            for (;;) {
                const Bytes cipher = encrypt_sample(library);
                if (!cipher.empty()) {
                    if (cipher != expected_cipher(standard_test_keys())) wrong = true;
                    ++found;
                    return;
                }
                if (std::chrono::steady_clock::now() > give_up) return;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(key_file_retry_milliseconds / 2));
    write_file(folder / "late.keys", key_file_text(standard_test_keys()));
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(wrong);
    EXPECT_EQ(found, thread_count);
}

// The lock the key file is read under, held by one thread while another
// forks: the child, in which that thread does not exist, takes it.
TEST(KeyStoreFork, TheLoadLockIsNeverInheritedHeld) {
    std::atomic<bool> held{false};
    std::thread holder([&] {
        acquire_load_lock();
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release_load_lock();
    });
    while (!held) std::this_thread::yield();
    const pid_t child = fork();
    if (child == 0) {
        alarm(10);
        acquire_load_lock();
        release_load_lock();
        _exit(0);
    }
    holder.join();
    int status = -1;
    if (child > 0) waitpid(child, &status, 0);
    EXPECT_EQ(describe_wait_status(status), "ok");
}

// Forks a child into a PID namespace of its own (as unshare --pid does)
// while another thread holds the load lock, and returns how the child's own
// acquire_load_lock went. Run in a process that is process 1 of its own
// namespace, the child is process 1 too, like the holder's process.
int lock_in_a_child_of_a_new_pid_namespace() {
    std::atomic<bool> held{false};
    std::atomic<bool> done{false};
    std::thread holder([&] {
        acquire_load_lock();
        held = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        release_load_lock();
    });
    while (!held) std::this_thread::yield();
    int outcome = 3;
    if (unshare(CLONE_NEWPID) == 0) {
        const pid_t child = fork();
        if (child == 0) {
            acquire_load_lock();
            release_load_lock();
            _exit(getpid() == 1 ? 0 : 4);
        }
        // Process 1 of a namespace ignores the signals it has no handler
        // for, an alarm among them: the wait is bounded here instead.
        int status = -1;
        for (int waited = 0; waited < 1000 && waitpid(child, &status, WNOHANG) == 0; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (status == -1) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            outcome = 1;  // hung
        } else {
            outcome = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
        }
    }
    done = true;
    holder.join();
    return outcome;
}

// A container's init (process 1) starting a sandboxed child in a PID
// namespace of its own while one of its threads reads the key file: the
// child, process 1 as well, must not take the holder for one of its own
// threads and wait for ever.
TEST(KeyStoreFork, AChildThatIsProcessOneLikeItsParentDoesNotHang) {
    const pid_t outer = fork();
    if (outer == 0) {
        if (unshare(CLONE_NEWPID) != 0) _exit(77);
        const pid_t init = fork();
        if (init == 0) _exit(getpid() == 1 ? lock_in_a_child_of_a_new_pid_namespace() : 5);
        int status = -1;
        waitpid(init, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
    }
    int status = -1;
    waitpid(outer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no PID namespaces here (needs root)";
    const char* outcomes[] = {"ok",
                              "hung",
                              "killed",
                              "no second namespace",
                              "not process 1",
                              "its parent was not process 1"};
    const int outcome = WEXITSTATUS(status);
    EXPECT_STREQ(outcome < 6 ? outcomes[outcome] : "unknown", "ok");
}

// A host that forks while other threads are inside the library (here making
// calls refused for want of the key file): the child's own calls return.
TEST(KeyStoreFork, AChildForkedDuringRefusedCallsDoesNotHang) {
    ScratchFolder folder;
    ScopedEnvironment variable("RI3ZED_KEYS", (folder / "missing.keys").string());
    FreshLibrary library(folder.path());
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            while (!stop.load()) EXPECT_TRUE(encrypt_sample(library).empty());
        });
    }
    std::vector<std::string> outcomes;
    for (int round = 0; round < 50; ++round) {
        outcomes.push_back(
            describe_wait_status(status_of_a_forked_call(library, standard_test_keys(), true)));
        // Now and then past the retry interval, so that some forks meet a
        // thread in the middle of a look.
        if (round % 10 == 9) wait_out_the_retry_interval();
    }
    stop = true;
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(outcomes, std::vector<std::string>(outcomes.size(), "ok"));
}

// Forks while another thread makes the first ZuEnc, which reads the key
// file: the child finds the keys (the parent's read, or its own).
TEST(KeyStoreFork, AChildForkedDuringTheFirstReadFindsTheKeys) {
    std::vector<std::string> outcomes;
    for (int round = 0; round < 30; ++round) {
        ScratchFolder folder;
        write_file(folder / "fork.keys", key_file_text(standard_test_keys()));
        ScopedEnvironment variable("RI3ZED_KEYS", (folder / "fork.keys").string());
        FreshLibrary library(folder.path());
        std::barrier start(2);
        std::thread first_call([&] {
            start.arrive_and_wait();
            EXPECT_EQ(encrypt_sample(library), expected_cipher(standard_test_keys()));
        });
        start.arrive_and_wait();
        // Spread the forks over the read, which takes a few hundred
        // microseconds; a busy wait, as sleeping takes longer than that.
        const auto fork_at =
            std::chrono::steady_clock::now() + std::chrono::microseconds(round * 10);
        while (std::chrono::steady_clock::now() < fork_at) {
        }
        outcomes.push_back(
            describe_wait_status(status_of_a_forked_call(library, standard_test_keys(), false)));
        first_call.join();
    }
    EXPECT_EQ(outcomes, std::vector<std::string>(outcomes.size(), "ok"));
}

}  // namespace
}  // namespace ri3zed::test
