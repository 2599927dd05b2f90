#pragma once

// The benchmark's keys: drawn from OpenSSL's random generator at start-up,
// never printed, and written only to a key file in a private temporary
// folder that is removed on the way out.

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
