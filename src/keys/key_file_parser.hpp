#pragma once

#include <string_view>

#include "keys/key_material.hpp"

namespace ri3zed {

// Why a key file was rejected. reason is a fixed text in plain words that
// never quotes the file, so it cannot carry key digits. line counts from 1;
// for an entry that is missing altogether it is the last line of the file
// (0 for an empty file).
struct KeyFileError {
    int line = 0;
    const char* reason = "";
    // For "no entry" errors: which entry is missing (0..31, or 32 for the
    // second key); -1 otherwise.
    int missing_entry = -1;
};

// Number of named keys a complete file holds: 32 index keys and "second".
inline constexpr int key_file_entry_count = index_key_count + 1;

// Parses the text of a key file: '#' starts a comment, blank lines are
// ignored, every other line is "NAME KEY" where NAME is 0..31 (decimal, no
// sign or leading zeros) or "second" and KEY is 16 hex digits. Each name
// appears exactly once. Lines end in LF or CRLF.
//
// A pure function: on success fills material and returns true; on failure
// returns false with error set, and material holds nothing of the text.
bool parse_key_file(std::string_view text, KeyMaterial& material, KeyFileError& error) noexcept;

}  // namespace ri3zed
