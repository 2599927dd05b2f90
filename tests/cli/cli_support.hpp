#pragma once

// Helpers for the ri3zed command's end-to-end tests: running the installed
// command and the openssl command as subprocesses, scratch folders, test
// data and the test key material.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_folder.hpp"

namespace ri3zed::cli_test {

struct CommandResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;  // standard output
    std::string err;  // standard error
};

// Environment changes for a run: a value sets the variable, nullopt unsets
// it. RI3ZED_KEYS and LD_LIBRARY_PATH are always unset first, so the
// installed command finds its library and key file on its own.
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs arguments[0] (looked up in PATH) with the rest as its arguments,
// feeding input through a pipe on standard input and collecting both output
// streams through pipes.
CommandResult run_program(const std::vector<std::string>& arguments, const std::string& input = {},
                          const Environment& environment = {});

// Runs the installed ri3zed command.
CommandResult run_ri3zed(const std::vector<std::string>& arguments, const std::string& input = {},
                         const Environment& environment = {});

// The openssl command's ECB transform without padding: cipher is "des-ecb"
// or "des-ede-ecb" (two-key triple DES under the 32 hex digits K1 || K2).
std::string openssl_ecb(const std::string& cipher, const std::string& key_hex,
                        const std::string& data, bool decrypt = false);

// Equal byte strings, or where they first differ (never the whole of a
// megabyte-sized string).
testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected);

// Scratch folders are the unit tests' own (tests/support/scratch_folder.hpp).
using ri3zed::test::ScratchFolder;

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);

// size bytes of reproducible pseudo-random data.
std::string test_data(std::size_t size, unsigned seed = 1);
// data completed to a multiple of 8 bytes with pad_byte.
std::string padded(std::string data, char pad_byte);
std::string to_hex(const std::string& data);

// Single-DES test key: the FIPS 46-3 worked example's key.
inline constexpr char des_key_hex[] = "133457799bbcdff1";

// The triple-DES test key material written by test_key_file_text().
std::string index_key_hex(int index);
inline constexpr char second_key_hex[] = "fedcba9876543210";
// A complete, valid key file with those keys.
std::string test_key_file_text();

// The key check value of a key file with index_keys (32 keys, in hex) and
// second_key, as openssl computes it: eight zero bytes encrypted with
// des-ede-ecb under index key 0 and the second key, the result under index
// key 1 and the second key, and so on to 31; the first 3 bytes of the last
// result in lower-case hex.
std::string openssl_key_check_value(const std::vector<std::string>& index_keys,
                                    const std::string& second_key);
// That of test_key_file_text()'s keys.
std::string test_keys_check_value();
// keys check's report, on standard output, of a file that passes: its
// entries, then its key check value.
std::string key_check_report(const std::string& shown_path, const std::string& check_value);

// Every test key in lower and upper case, for checking messages.
std::vector<std::string> test_key_texts();
// The keys of a key file written by "keys new", read back from its text.
std::vector<std::string> keys_in_file(const std::string& key_file_text);
// The number in text when text is exactly prefix, decimal digits and a
// newline; nullopt otherwise.
std::optional<int> number_line(const std::string& text, const std::string& prefix);
// Whether text is exactly one message line: "ri3zed: ", some text, "\n".
bool is_one_message_line(const std::string& text);

// Fails the test when text holds any of the keys (either case).
void expect_no_key_text(const std::string& text, const std::vector<std::string>& keys);

}  // namespace ri3zed::cli_test
