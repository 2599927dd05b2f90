#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ri3zed::cli {

// The command's input: a file named by -i, or standard input for none or "-".
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();

    // Reads up to size bytes into data; 0 means the end of the input. A read
    // error throws Failure.
    std::size_t read(void* data, std::size_t size);

    // It owns its descriptor, so it is not copied.
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The size of a regular file; 0 for a pipe, terminal or other stream.
    std::uint64_t regular_file_size() const noexcept { return regular_file_size_; }
    const std::string& name() const noexcept { return name_; }
    int descriptor() const noexcept { return descriptor_; }

private:
    int descriptor_ = 0;
    bool owned_ = false;
    std::uint64_t regular_file_size_ = 0;
    std::string name_;
};

}  // namespace ri3zed::cli
