// The key-file parser on arbitrary text, which is what a hand-edited key file
// can be. Properties:
//   - it never crashes or reads outside the text;
//   - an accepted text fills all 33 keys (32 index keys and "second"): the
//     result does not depend on what the material held before the call;
//   - writing the accepted keys back in canonical form and parsing that
//     gives the same material;
//   - a rejected text leaves the material wiped, names a line of the text,
//     and its reason quotes no 16-digit hex run of the text (no key digits).

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "keys/key_file.hpp"

namespace {

using ri3zed::KeyFileError;
using ri3zed::KeyMaterial;

std::size_t count_lines(std::string_view text) {
    std::size_t lines = 0;
    for (const char c : text) lines += c == '\n';
    if (!text.empty() && text.back() != '\n') ++lines;
    return lines;
}

void append_hex(std::string& out, const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0f];
    }
}

// The form the ri3zed command writes: one "NAME KEY" line per entry.
std::string canonical_text(const KeyMaterial& material) {
    std::string text;
    for (int index = 0; index < ri3zed::index_key_count; ++index) {
        text += std::to_string(index);
        text += ' ';
        append_hex(text, material.index_keys[index], ri3zed::des_key_size);
        text += '\n';
    }
    text += "second ";
    append_hex(text, material.second_key, ri3zed::des_key_size);
    text += '\n';
    return text;
}

bool is_all_zero(const KeyMaterial& material) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&material);
    for (std::size_t i = 0; i < sizeof material; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Whether any 16 consecutive hex digits of reason also occur in the text, in
// either case.
bool reason_quotes_key_digits(const char* reason, std::string_view text) {
    constexpr auto run = 2 * static_cast<std::size_t>(ri3zed::des_key_size);
    const std::string lower_reason = lowercase(reason);
    if (lower_reason.size() < run) return false;
    const std::string lower_text = lowercase(text);
    for (std::size_t start = 0; start + run <= lower_reason.size(); ++start) {
        bool all_hex = true;
        for (std::size_t i = start; i < start + run && all_hex; ++i) {
            all_hex = std::isxdigit(static_cast<unsigned char>(lower_reason[i])) != 0;
        }
        if (all_hex && lower_text.find(lower_reason.substr(start, run)) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    KeyMaterial from_zeros;
    KeyMaterial from_ones;
    std::memset(&from_zeros, 0x00, sizeof from_zeros);
    std::memset(&from_ones, 0xff, sizeof from_ones);
    KeyFileError error_from_zeros;
    KeyFileError error_from_ones;
    const bool accepted = ri3zed::parse_key_file(text, from_zeros, error_from_zeros);
    FUZZ_CHECK(ri3zed::parse_key_file(text, from_ones, error_from_ones) == accepted);

    if (accepted) {
        FUZZ_CHECK(std::memcmp(&from_zeros, &from_ones, sizeof from_zeros) == 0);

        const std::string canonical = canonical_text(from_zeros);
        KeyMaterial reparsed;
        KeyFileError reparse_error;
        FUZZ_CHECK(ri3zed::parse_key_file(canonical, reparsed, reparse_error));
        FUZZ_CHECK(std::memcmp(&reparsed, &from_zeros, sizeof reparsed) == 0);
        return 0;
    }

    FUZZ_CHECK(is_all_zero(from_zeros));
    FUZZ_CHECK(is_all_zero(from_ones));
    FUZZ_CHECK(error_from_zeros.line == error_from_ones.line);
    FUZZ_CHECK(error_from_zeros.reason == error_from_ones.reason ||
               std::strcmp(error_from_zeros.reason, error_from_ones.reason) == 0);

    const KeyFileError& error = error_from_zeros;
    const std::size_t lines = count_lines(text);
    // A text with no lines at all has no line to name; every other rejection
    // names one of the text's lines.
    if (lines == 0) {
        FUZZ_CHECK(error.line == 0);
    } else {
        FUZZ_CHECK(error.line >= 1 && static_cast<std::size_t>(error.line) <= lines);
    }
    FUZZ_CHECK(error.reason != nullptr && error.reason[0] != '\0');
    FUZZ_CHECK(!reason_quotes_key_digits(error.reason, text));
    FUZZ_CHECK(error.missing_entry >= -1 && error.missing_entry <= ri3zed::index_key_count);
    return 0;
}
