#pragma once

// The benchmark's keys: drawn from OpenSSL's random generator at start-up,
// never printed, and written only to a key file in a private temporary
// folder that is removed on the way out. The keys and the key file's text
// (bench_key_material.cpp) serve the Windows benchmark too; the folder
// (bench_keys.cpp) is POSIX.

#include <cstddef>
#include <string>

#include "implementation.hpp"

namespace ri3zed_bench {

inline constexpr int index_key_count = 32;

struct BenchKeys {
    unsigned char single_key[8];
    // K1 is index key entry triple.index; every other entry is random too.
    TripleKeys triple;
    unsigned char index_keys[index_key_count][8];
};

// Random keys that no library refuses: odd parity, not weak or semi-weak,
// and K1 differs from K2. Exits on a failing random generator.
void draw_keys(BenchKeys& keys);

// Ri3zed.keys for keys, "NAME KEY" lines for the index table and the second
// key, into text (key_file_text_capacity bytes); returns its length.
inline constexpr std::size_t key_file_text_capacity = (index_key_count + 1) * 32;
std::size_t key_file_text(const BenchKeys& keys, char* text);

// A private folder (mode 0700) under $TMPDIR or /tmp holding Ri3zed.keys with
// keys' index table and second key. Removed, with whatever else was put in
// it, by remove_key_folder(), which is also run at exit and on SIGINT/SIGTERM.
const std::string& make_key_folder(const BenchKeys& keys);
const std::string& key_folder();
const std::string& key_file_path();
void remove_key_folder();

// Overwrites the keys in memory.
void wipe_keys(BenchKeys& keys);

}  // namespace ri3zed_bench
