#include "platform/temporary_name.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <type_traits>

namespace ri3zed::cli {
namespace {

constexpr std::size_t random_length = 6;

// Random bytes for a name. Where the system has none to give yet, names
// still differ from one attempt and process to the next (the clock, and
// where the program was loaded); the exclusive create or link decides in any
// case.
void random_for_name(unsigned char* bytes, std::size_t size) {
    if (system_random_bytes(bytes, size)) return;
    static std::uint64_t state = 0;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    state += static_cast<std::uint64_t>(now) ^ reinterpret_cast<std::uintptr_t>(&state) ^
             0x9e3779b97f4a7c15u;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        bytes[i] = static_cast<unsigned char>(state >> 56);
    }
}

// Whether unit carries on a character that an earlier unit began: a UTF-8
// continuation byte, or the second half of a UTF-16 surrogate pair.
constexpr bool continues_character(PathChar unit) noexcept {
    const std::uint32_t value = static_cast<std::make_unsigned_t<PathChar>>(unit);
    return sizeof(PathChar) == 1 ? (value & 0xc0) == 0x80 : value >= 0xdc00 && value <= 0xdfff;
}

}  // namespace

SystemText temporary_name(const SystemText& file_name, std::size_t longest) {
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // ".ri3zed-" after the name says whose it is.
    static constexpr char marker[] = ".ri3zed-";
    constexpr std::size_t marker_length = sizeof marker - 1;
    std::size_t kept = std::min(file_name.size(), longest - random_length - marker_length - 1);
    while (kept > 0 && kept < file_name.size() && continues_character(file_name[kept])) --kept;
    SystemText name(1, PathChar{'.'});
    name.append(file_name, 0, kept);
    for (std::size_t at = 0; at < marker_length; ++at)
        name.push_back(static_cast<PathChar>(marker[at]));
    unsigned char random[random_length];
    random_for_name(random, sizeof random);
    for (const unsigned char byte : random)
        name += static_cast<PathChar>(letters[byte % (sizeof letters - 1)]);
    return name;
}

}  // namespace ri3zed::cli
