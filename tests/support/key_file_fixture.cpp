/*
 * Builds a repeatable set of test keys, renders it as key file text, writes files and overrides an
 * environment variable for a scope.
 */
#include "key_file_fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace ri3zed::test {

TestKeys standard_test_keys() {
    TestKeys keys;
    keys.second_key = from_hex("0101010101010101");
    keys.index_keys[0] = from_hex("0101010101010101");
    // Differs from entry 0 only in parity bits, which DES ignores, so both act as the same key.
    keys.index_keys[1] = from_hex("0000000000000000");
    keys.index_keys[2] = from_hex("0123456789abcdef");
    for (std::size_t i = 3; i < keys.index_keys.size(); ++i) {
        keys.index_keys[i] = random_bytes(8, static_cast<std::uint32_t>(1000 + i));
    }
    return keys;
}

std::string key_file_text(const TestKeys& keys) {
    std::string text = "# throwaway keys for tests\n";
    for (std::size_t i = 0; i < keys.index_keys.size(); ++i) {
        text += std::to_string(i) + " " + to_hex(keys.index_keys[i]) + "\n";
    }
    // Kept last: a test cuts the text at "second" to get an incomplete file.
    text += "second " + to_hex(keys.second_key) + "\n";
    return text;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // A failed open also leaves the stream failed, so one check covers opening and writing.
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

ScopedEnvironment::ScopedEnvironment(const char* name, const std::optional<std::string>& value)
    : name_(name) {
    // Stays empty if the variable was unset, so the destructor can tell that from an empty value.
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    if (previous_) {
        setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

}  // namespace ri3zed::test
