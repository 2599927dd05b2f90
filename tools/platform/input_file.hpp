#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "file_identity.hpp"

namespace ri3zed::cli {

// The command's input: a file named by -i, or standard input for none or "-".
// One file per platform (input_file_posix.cpp, input_file_windows.cpp).
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();

    // It owns what it opened, so it is not copied.
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Reads up to size bytes into data; 0 means the end of the input. A read
    // error throws Failure.
    std::size_t read(void* data, std::size_t size);

    // Closes a file named by -i once it has been read, so that the output may
    // replace it (Windows renames nothing over an open file). Standard input
    // stays open.
    void close() noexcept;

    // The size of a regular file; 0 for a pipe, terminal or other stream.
    std::uint64_t regular_file_size() const noexcept { return regular_file_size_; }
    const std::string& name() const noexcept { return name_; }
    FileIdentity identity() const noexcept;

private:
    struct System;  // the open file as the platform holds it
    std::unique_ptr<System> system_;
    std::uint64_t regular_file_size_ = 0;
    std::string name_;
};

// Whether path names the file that standard input reads (`/dev/stdin`, or
// the file redirected into the command), so that a key and the data would
// both come from it.
bool is_standard_input(const std::string& path) noexcept;

}  // namespace ri3zed::cli
