#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "hex.hpp"
#include "scratch_folder.hpp"  // the folders that the key files go in

namespace ri3zed::test {

// Key material for tests: throwaway values, never a deployment's.
struct TestKeys {
    std::array<Bytes, 32> index_keys;
    Bytes second_key;
};

// A fixed set: entry 0 equals the second key 0101010101010101 (so it acts as
// single DES and public single-DES vectors apply), entry 1 is 0000000000000000
// (the same key as entry 0 but for the parity bits), entry 2 is
// 0123456789abcdef, the rest are pseudo-random.
TestKeys standard_test_keys();

// The canonical key-file text for keys: "N KEY" lines and a "second" line.
std::string key_file_text(const TestKeys& keys);

void write_file(const std::filesystem::path& path, const std::string& text);

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace ri3zed::test
