#pragma once

// The key file: the key material it holds, its text format and the parser
// for it, where it is (RI3ZED_KEYS, or the build's default: Ri3zed.keys
// beside the library unless the build names another file) and reading it
// through the platform seam. The parser is a pure function, so it
// is tested and fuzzed without touching the disk; the ri3zed command checks
// key files with these same rules, and decodes its own keys with the same
// digit and key decoders.

#include <atomic>
#include <cstddef>
#include <string_view>

#include "keys/key_index.hpp"
#include "platform/platform.hpp"

namespace ri3zed {

// ---------------------------------------------------------------------------
// Key material

inline constexpr int des_key_size = 8;

// The secrets behind the triple-DES pair: the index key table and the fixed
// second key, exactly as configured (no parity adjustment, no weak-key test).
struct KeyMaterial {
    unsigned char index_keys[index_key_count][des_key_size];
    unsigned char second_key[des_key_size];
};

// ---------------------------------------------------------------------------
// Keys as text

// A DES key is written as this many hexadecimal digits.
inline constexpr std::size_t des_key_hex_digits = std::size_t{2} * des_key_size;

// 0..15 for '0'-'9', 'a'-'f', 'A'-'F'; -1 for any other character.
constexpr int hex_digit_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes a key written as exactly des_key_hex_digits hexadecimal digits, in
// either case and with nothing around them, into key. False for any other
// text; key then holds nothing of it (it is wiped).
bool decode_des_key(std::string_view digits, unsigned char (&key)[des_key_size]) noexcept;

// ---------------------------------------------------------------------------
// The text format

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
// ignored, every other line is "NAME KEY" where NAME is an index as
// parse_key_index reads it (0..31, decimal, no sign or leading zeros) or
// "second" and KEY is 16 hex digits. Each name appears exactly once. Lines
// end in LF or CRLF; any other carriage return, in a comment too, rejects the
// file.
//
// A pure function: on success fills material and returns true; on failure
// returns false with error set, and material holds nothing of the text.
bool parse_key_file(std::string_view text, KeyMaterial& material, KeyFileError& error) noexcept;

// ---------------------------------------------------------------------------
// Where the key file is

inline constexpr std::size_t max_key_file_path = 4096;

struct KeyFilePath {
    PathChar text[max_key_file_path];
};

// The environment variable that names the key file.
inline constexpr char key_file_variable[] = "RI3ZED_KEYS";
// The key file's name beside the library when the variable is unset or empty.
inline constexpr char default_key_file_name[] = "Ri3zed.keys";

// The key file this build reads when the variable is unset or empty, in
// place of Ri3zed.keys beside the library: an absolute path that a packager
// chose when configuring (the CMake option RI3ZED_DEFAULT_KEY_FILE), such as
// /etc/ri3zed/Ri3zed.keys. Null for a build that names none. A constant in
// the library's read-only data: nothing is formed at load time.
const PathChar* configured_key_file() noexcept;

// Where the key file is for the module (shared library or executable) that
// holds address_in_module: the path in RI3ZED_KEYS when it is set and not
// empty; otherwise configured_key_file() when the build names one; otherwise
// Ri3zed.keys in the folder of that module's file, as module_file_path
// (platform/platform.hpp) names it: absolute, whatever the working folder, as
// long as address_in_module lies in memory mapped from the module's file (its
// code or constants, say; not zero-filled variables).
//
// Allocates nothing and uses under 1 KiB of stack. Returns false when no path
// can be formed (module unknown, path too long).
bool locate_key_file(const void* address_in_module, KeyFilePath& path) noexcept;

// The key file beside a module, once found. A module does not move while it
// is loaded, and finding its file can grow with the host's memory mappings
// (where Linux has to read them all from /proc/self/maps: tens of
// milliseconds in a host with tens of thousands), so a caller that looks
// again and again finds it once.
// found is set only once path is complete, so a child forked while another
// thread fills it in never takes a path half written.
struct ModuleKeyFile {
    KeyFilePath path;
    std::atomic<bool> found{false};
};

// locate_key_file, with the file beside the module taken from beside_module
// once it has been found there; RI3ZED_KEYS is read afresh at every call.
bool locate_key_file(const void* address_in_module, KeyFilePath& path,
                     ModuleKeyFile& beside_module) noexcept;

// ---------------------------------------------------------------------------
// Reading it

// A key file is at most this large; anything bigger is not a key file.
inline constexpr std::size_t max_key_file_size = 64 * 1024;

using KeyFileReadStatus = FileReadStatus;

// Reads the whole file at path into buffer, which has room for
// max_key_file_size bytes, and sets length to the bytes written into buffer
// (whatever the status, so that the caller can wipe them). Only a regular
// file is read: a directory, device or pipe is refused without blocking.
// Allocates nothing.
KeyFileReadStatus read_key_file(const PathChar* path, char* buffer, std::size_t& length) noexcept;

// A short plain-words description of a read status, for messages.
const char* describe(KeyFileReadStatus status) noexcept;

}  // namespace ri3zed
