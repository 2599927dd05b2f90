#include "keys/key_index.hpp"

#include <ctime>

#include "keys/key_material.hpp"

namespace ri3zed {
namespace {

// Each thread's own generator state, so concurrent calls need no lock. It is
// reseeded on every call; the leftover state never affects a later result.
thread_local std::uint32_t generator_state = 0;

// One step of the linear congruential generator: a value in 0..32767.
std::uint32_t draw() noexcept {
    generator_state = generator_state * 214013u + 2531011u;
    return (generator_state >> 16) & 0x7FFFu;
}

constexpr int draws_per_index = 10;

}  // namespace

std::int32_t key_index_for_time(std::uint64_t seconds) noexcept {
    generator_state = static_cast<std::uint32_t>(seconds);
    std::uint32_t value = 0;
    for (int i = 0; i < draws_per_index; ++i) value = draw();
    return static_cast<std::int32_t>(value % index_key_count);
}

std::int32_t current_key_index() noexcept {
    // The clock is read here, through the C library, so that a host which
    // controls the process's clock also controls the index.
    return key_index_for_time(static_cast<std::uint64_t>(std::time(nullptr)));
}

}  // namespace ri3zed
