// What a look for the key file costs the calls around it, seen by standing
// between the library and the system's open64(), which the library opens
// every file with: this program's own comes before the C library's for every
// shared library it loads,
// so it can count the files a fresh copy of the library opens, and hold one
// open until the test lets it go, as a slow disk or a host with a vast
// /proc/self/maps would.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "keys/key_store.hpp"
#include "support/fresh_library.hpp"
#include "support/hex.hpp"
#include "support/key_file_fixture.hpp"

namespace {

using OpenFunction = int (*)(const char*, int, ...);

// The path whose opens are counted and, while held is set, made to wait.
std::mutex watch_mutex;
std::string watched_path;
std::atomic<int> watched_opens{0};
std::atomic<bool> hold_watched{false};
std::atomic<bool> holding{false};

void watch_open(const char* path) {
    {
        const std::lock_guard<std::mutex> lock(watch_mutex);
        if (path == nullptr || watched_path != path) return;
    }
    ++watched_opens;
    if (!hold_watched.load()) return;
    holding = true;
    while (hold_watched.load()) std::this_thread::yield();
    holding = false;
}

int forward_open(const char* name, const char* path, int flags, std::va_list arguments) {
    static const auto next = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, name));
    watch_open(path);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
    return next(path, flags, mode);
}

}  // namespace

extern "C" int open64(const char* path, int flags, ...) {
    std::va_list arguments;
    va_start(arguments, flags);
    const int descriptor = forward_open("open64", path, flags, arguments);
    va_end(arguments);
    return descriptor;
}

namespace ri3zed::test {
namespace {

class Watch {
public:
    explicit Watch(const std::string& path) {
        const std::lock_guard<std::mutex> lock(watch_mutex);
        watched_path = path;
        watched_opens = 0;
    }
    ~Watch() {
        hold_watched = false;
        const std::lock_guard<std::mutex> lock(watch_mutex);
        watched_path.clear();
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
};

const Bytes sample = from_text("looks");

bool refused(const FreshLibrary& library) {
    Bytes output(8, 0);
    return library.zu_enc(sample.data(), static_cast<std::int32_t>(sample.size()), output.data(),
                          3) < 0;
}

void wait_out_the_retry_interval() {
    std::this_thread::sleep_for(std::chrono::milliseconds(key_file_retry_milliseconds + 50));
}

// The interposed open must be the one the library calls, or the tests below
// would prove nothing.
TEST(KeyFileLooks, TheLibrarysOpensAreSeenHere) {
    ScratchFolder folder;
    const std::string keys = (folder / "missing.keys").string();
    ScopedEnvironment variable("RI3ZED_KEYS", keys);
    const Watch watch(keys);
    FreshLibrary library(folder.path());
    EXPECT_TRUE(refused(library));
    EXPECT_EQ(watched_opens.load(), 1);
}

// Finding the library's own file in /proc/self/maps reads every mapping of
// the process (tens of milliseconds in a host with tens of thousands of
// them): where the kernel names the mapping in /proc/self/map_files, that
// list is not read at all, and elsewhere only at the first look.
TEST(KeyFileLooks, TheLibrarysOwnFileIsFoundWithoutReadingEveryMapping) {
    ScratchFolder folder;
    ScopedEnvironment variable("RI3ZED_KEYS", std::nullopt);
    const Watch watch("/proc/self/maps");
    FreshLibrary library(folder.path());  // no Ri3zed.keys beside it
    EXPECT_TRUE(refused(library));
    const int first_look = watched_opens.load();
    if (access("/proc/self/map_files", R_OK) == 0) {
        EXPECT_EQ(first_look, 0) << "every mapping read, where one named the library";
    }
    EXPECT_LE(first_look, 1);
    wait_out_the_retry_interval();
    EXPECT_TRUE(refused(library));
    wait_out_the_retry_interval();
    write_file(folder / "Ri3zed.keys", key_file_text(standard_test_keys()));
    EXPECT_FALSE(refused(library));
    EXPECT_EQ(watched_opens.load(), first_look) << "looks after the first read every mapping";
}

// While one thread looks again after a failed look, the refusal stands: a
// call that arrives then is refused at once, never made to wait for that
// look, however long it takes.
TEST(KeyFileLooks, ACallNeverWaitsForAnotherThreadsLook) {
    ScratchFolder folder;
    const std::string keys = (folder / "missing.keys").string();
    ScopedEnvironment variable("RI3ZED_KEYS", keys);
    FreshLibrary library(folder.path());
    const Watch watch(keys);
    EXPECT_TRUE(refused(library));  // the first look fails
    wait_out_the_retry_interval();

    hold_watched = true;
    std::thread looking([&] { EXPECT_TRUE(refused(library)); });
    while (!holding.load()) std::this_thread::yield();
    auto other = std::async(std::launch::async, [&] { return refused(library); });
    // A call that waits would wait until the look is let go, which only
    // happens below: ten seconds tell a wait from a refusal on any machine.
    const bool returned = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    hold_watched = false;
    looking.join();
    EXPECT_TRUE(returned) << "a call waited for another thread's look";
    EXPECT_TRUE(other.get());
}

// Before any look has ended there is no refusal to stand by: a call that
// arrives during the first look waits for its result, and gets the keys.
TEST(KeyFileLooks, CallsDuringTheFirstLookTakeItsResult) {
    ScratchFolder folder;
    const std::string keys = (folder / "first.keys").string();
    write_file(keys, key_file_text(standard_test_keys()));
    ScopedEnvironment variable("RI3ZED_KEYS", keys);
    FreshLibrary library(folder.path());
    const Watch watch(keys);
    hold_watched = true;
    std::thread looking([&] { EXPECT_FALSE(refused(library)); });
    while (!holding.load()) std::this_thread::yield();
    auto other = std::async(std::launch::async, [&] { return refused(library); });
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    hold_watched = false;
    looking.join();
    EXPECT_FALSE(other.get());
}

}  // namespace
}  // namespace ri3zed::test
