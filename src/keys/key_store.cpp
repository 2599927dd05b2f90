#include "keys/key_store.hpp"

#include <atomic>
#include <string_view>

#include "platform/platform.hpp"

namespace ri3zed {
namespace {

// All of this is constant-initialised, so loading the library runs no code.
// material is written only under the platform's load lock before
// material_ready is set, and only read after it is set.
constinit KeyMaterial material{};
constinit std::atomic<bool> material_ready{false};
// Kept out of the caller's stack (hosts' threads may have small ones) and
// guarded by the load lock; wiped after every read.
constinit char key_file_text[max_key_file_size]{};
constinit KeyFilePath key_file_path{};

// Holds the load lock for the scope that declares it.
class LoadLockGuard {
public:
    LoadLockGuard() noexcept { acquire_load_lock(); }
    ~LoadLockGuard() { release_load_lock(); }
    LoadLockGuard(const LoadLockGuard&) = delete;
    LoadLockGuard& operator=(const LoadLockGuard&) = delete;
};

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
    return loaded;
}

}  // namespace

const KeyMaterial* key_material() noexcept {
    if (material_ready.load(std::memory_order_acquire)) return &material;
    const LoadLockGuard guard;
    if (!material_ready.load(std::memory_order_relaxed) && load_key_material()) {
        material_ready.store(true, std::memory_order_release);
    }
    return material_ready.load(std::memory_order_relaxed) ? &material : nullptr;
}

}  // namespace ri3zed
