#include "keys/key_index.hpp"

#include "platform/platform.hpp"

namespace ri3zed {
namespace {

// A linear congruential generator with a 32-bit state. Every call seeds it
// afresh, so the state never needs to outlive the call: it lives on the
// calling thread's stack, private to that thread, which needs no lock, no
// thread-local storage (whose first use in a thread may allocate) and no
// clean-up.
class IndexGenerator {
public:
    explicit IndexGenerator(std::uint32_t seed) noexcept : state_(seed) {}

    // One draw: a value in 0..32767.
    std::uint32_t draw() noexcept {
        state_ = state_ * 214013u + 2531011u;
        return (state_ >> 16) & 0x7FFFu;
    }

private:
    std::uint32_t state_;
};

constexpr int draws_per_index = 10;

}  // namespace

std::int32_t key_index_for_time(std::uint64_t seconds) noexcept {
    IndexGenerator generator(static_cast<std::uint32_t>(seconds));
    std::uint32_t value = 0;
    for (int i = 0; i < draws_per_index; ++i) value = generator.draw();
    return static_cast<std::int32_t>(value % index_key_count);
}

std::int32_t current_key_index() noexcept { return key_index_for_time(calendar_seconds()); }

}  // namespace ri3zed
