#pragma once

#include <string>
#include <vector>

namespace ri3zed::cli {

// The key file the loaded library reads for ZuEnc/ZuDec: RI3ZED_KEYS when it
// is set and not empty, otherwise the build's default key file when it names
// one (RI3ZED_DEFAULT_KEY_FILE; the command is built with the library's own
// key-file code, so it knows the same default), otherwise Ri3zed.keys beside
// libRi3zed.
std::string library_key_file_path();

// Where library_key_file_path() came from, for shown(): "RI3ZED_KEYS", "the
// build's default key file" or "the key file beside the library".
const char* library_key_file_origin();

// Names path as the key file for this run (--keys), as RI3ZED_KEYS would:
// the library reads its key setting at the first triple-DES call.
void use_key_file_for_run(const std::string& path);

// What keys check reports of a key file that the library would take.
struct CheckedKeyFile {
    int entries = 0;
    // The key check value: 6 lower-case hexadecimal digits that tell whether
    // two key files hold the same keys without showing them. Starting from
    // eight zero bytes, the block is encrypted as ZuEnc would encrypt it
    // under index 0, then under index 1, and so on to 31; the value is the
    // first 3 bytes of the result. So it depends on all 32 index keys and the
    // second key, and anyone can compute it with another DES (openssl enc
    // -des-ede-ecb -nopad) from the keys.
    std::string check_value;
};

// Reads and parses path with the library's own reader and parser. Returns
// the entries and the key check value on success; throws Failure (runtime)
// with "NAME: reason" or "NAME:LINE: reason" otherwise, NAME being the path
// as shown(path, origin) allows. Nothing read is kept: the text, the keys
// and every block of the check value are wiped.
CheckedKeyFile check_key_file(const std::string& path, const char* origin);

// keys check's look at who else may use the key file at path (following
// symbolic links, as the library does), and the folders on its way. Throws
// Failure (runtime) when group or others may write it, or may replace what a
// folder on its way holds, since they could swap the keys; returns the
// warnings ("NAME: readable by group and others; ...") when they may only
// read it or add files beside it, none when it is its owner's alone. NAME is
// as in check_key_file.
std::vector<std::string> key_file_permission_warnings(const std::string& path, const char* origin);

// keys new: writes a fresh key file (32 index keys and the second key from
// the system's random generator, fill_random()) at path, created
// exclusively for its owner alone: mode 0600 on POSIX, an access list that
// grants the current user alone on Windows. Nothing is created when the
// generator fails. Returns the warnings to print once it is written: one
// ("NAME: this key file is inside the git work tree TOP and ...") when path lies
// in a git work tree, none otherwise.
std::vector<std::string> write_new_key_file(const std::string& path);

}  // namespace ri3zed::cli
