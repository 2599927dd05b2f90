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

// A failed look for the key file stands for key_file_retry_milliseconds. A
// host that has not deployed its file yet then makes refused calls at full
// speed, without taking the lock, and still finds a file deployed later
// within that time; a look itself (locating the library's file, opening and
// parsing the key file) costs tens of microseconds, so looking ten times a
// second costs a host nothing it would notice.
//
// next_look is the steady clock's reading before which no call looks again;
// 0 until a look has failed. Written only under the load lock.
constinit std::atomic<std::uint64_t> next_look{0};

bool too_soon_to_look() noexcept {
    return steady_milliseconds() < next_look.load(std::memory_order_relaxed);
}

// Holds the load lock for the scope that declares it.
class LoadLockGuard {
public:
    LoadLockGuard() noexcept { acquire_load_lock(); }
    ~LoadLockGuard() { release_load_lock(); }
    LoadLockGuard(const LoadLockGuard&) = delete;
    LoadLockGuard& operator=(const LoadLockGuard&) = delete;
};

// Reads, parses and prepares the keys; true when keys is complete.
bool load_key_material() noexcept {
    // An address in the library's code, whose mapping is backed by the
    // library's file; the variables above lie mostly in anonymous memory.
    const auto* address_in_library = reinterpret_cast<const void*>(&load_key_material);
    if (!locate_key_file(address_in_library, key_file_path)) return false;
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
    const LoadLockGuard guard;
    // A thread that waited here while another looked takes that look's
    // result: the keys, or a refusal until the next look is due.
    if (!keys_ready.load(std::memory_order_relaxed) && !too_soon_to_look()) {
        if (load_key_material()) {
            keys_ready.store(true, std::memory_order_release);
        } else {
            next_look.store(steady_milliseconds() + key_file_retry_milliseconds,
                            std::memory_order_relaxed);
        }
    }
    return keys_ready.load(std::memory_order_relaxed) ? &keys : nullptr;
}

}  // namespace ri3zed
