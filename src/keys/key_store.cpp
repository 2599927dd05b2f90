#include "keys/key_store.hpp"

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/platform.hpp"

namespace ri3zed {
namespace {

// All of this is constant-initialised, so loading the library runs no code.
// keys is written only under the platform's load lock before keys_ready is
// set, and only read after it is set. The parsed material lives under the
// lock only as long as it takes to prepare the keys.
constinit TripleDesKeys keys{};
constinit std::atomic<bool> keys_ready{false};
constinit KeyMaterial material{};
// Kept out of the caller's stack (hosts' threads may have small ones) and
// guarded by the load lock; wiped after every read.
constinit char key_file_text[max_key_file_size]{};
constinit KeyFilePath key_file_path{};
constinit ModuleKeyFile key_file_beside_library{};

// A failed look for the key file stands for key_file_retry_milliseconds. A
// host that has not deployed its file yet then makes refused calls at full
// speed, without taking the lock, and still finds a file deployed later
// within that time; a look itself (opening and parsing the key file) costs
// tens of microseconds, so looking ten times a second costs a host nothing
// it would notice. Where the file is beside the library, finding the
// library's own file is done at the first look only: where the system cannot
// name its one mapping it reads every mapping of the process, which takes
// tens of milliseconds in a host with tens of thousands of them (a JVM, say).
//
// next_look is the steady clock's reading before which no call looks again;
// 0 until a look has failed. Written only under the load lock.
constinit std::atomic<std::uint64_t> next_look{0};

bool too_soon_to_look() noexcept {
    return steady_milliseconds() < next_look.load(std::memory_order_relaxed);
}

// Holds the load lock, when it got it, for the scope that declares it.
class LoadLockGuard {
public:
    // wait: until the lock is free; otherwise only when it is free now.
    explicit LoadLockGuard(bool wait) noexcept
        : held_(wait ? (acquire_load_lock(), true) : try_acquire_load_lock()) {}
    ~LoadLockGuard() {
        if (held_) release_load_lock();
    }
    LoadLockGuard(const LoadLockGuard&) = delete;
    LoadLockGuard& operator=(const LoadLockGuard&) = delete;
    bool held() const noexcept { return held_; }

private:
    bool held_;
};

// Reads, parses and prepares the keys; true when keys is complete.
bool load_key_material() noexcept {
    // An address in the library's code, whose mapping is backed by the
    // library's file; the variables above lie mostly in anonymous memory.
    const auto* address_in_library = reinterpret_cast<const void*>(&load_key_material);
    if (!locate_key_file(address_in_library, key_file_path, key_file_beside_library)) {
        return false;
    }
    std::size_t length = 0;
    bool loaded = false;
    if (read_key_file(key_file_path.text, key_file_text, length) == KeyFileReadStatus::ok) {
        KeyFileError error;
        loaded = parse_key_file(std::string_view(key_file_text, length), material, error);
    }
    wipe(key_file_text, length);
    if (loaded) {
        for (int index = 0; index < index_key_count; ++index) {
            prepare_key(keys.index_keys[index], material.index_keys[index]);
        }
        prepare_key(keys.second_key, material.second_key);
    }
    wipe(material);
    return loaded;
}

}  // namespace

const TripleDesKeys* triple_des_keys() noexcept {
    if (keys_ready.load(std::memory_order_acquire)) return &keys;
    // Refused calls between looks touch nothing shared but these two words,
    // so any number of threads make them side by side.
    if (too_soon_to_look()) return nullptr;
    // Before the first look has ended there is no answer yet: a call waits
    // for it rather than be refused with a file in place. After a failed
    // look the refusal stands while another thread looks again, so a call
    // that finds the lock taken is refused at once and never waits.
    const bool first_look = next_look.load(std::memory_order_relaxed) == 0;
    const LoadLockGuard guard(first_look);
    if (guard.held() && !keys_ready.load(std::memory_order_relaxed) && !too_soon_to_look()) {
        // A thread that waited while another looked has taken that look's
        // result above: the keys, or a refusal until the next look is due.
        if (load_key_material()) {
            keys_ready.store(true, std::memory_order_release);
        } else {
            next_look.store(steady_milliseconds() + key_file_retry_milliseconds,
                            std::memory_order_relaxed);
        }
    }
    return keys_ready.load(std::memory_order_acquire) ? &keys : nullptr;
}

}  // namespace ri3zed
