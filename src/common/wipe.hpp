#pragma once

#include <cstddef>

namespace ri3zed {

// Overwrites size bytes at data with zeros in a way the compiler may not drop
// as a dead store. Every secret (key schedules, working blocks, key text) goes
// through here on every way out of the function that held it.
void wipe(void* data, std::size_t size) noexcept;

template <typename T>
void wipe(T& object) noexcept {
    wipe(&object, sizeof object);
}

}  // namespace ri3zed
