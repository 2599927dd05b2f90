/*
 * Opens the command's input and reads it through one POSIX descriptor. The constructor picks
 * standard input or a file, refuses a directory and notes a regular file's size. Only a descriptor
 * it opened itself is closed.
 */
#include "input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "failure.hpp"
#include "standard_streams.hpp"

namespace ri3zed::cli {

InputFile::InputFile(const std::string& path) {
    if (path.empty() || path == "-") {
        require_standard_input("; give the input with -i");
        name_ = "standard input";
        descriptor_ = STDIN_FILENO;
    } else {
        name_ = shown(path, "the -i path");
        descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor_ < 0) fail_system(name_, "cannot open input", errno);
        owned_ = true;
    }
    struct stat status {};
    if (::fstat(descriptor_, &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            // The destructor does not run when the constructor throws, so the descriptor is closed
            // here first.
            if (owned_) ::close(descriptor_);
            fail(name_ + ": input is a directory");
        }
        if (S_ISREG(status.st_mode))
            regular_file_size_ = static_cast<std::uint64_t>(status.st_size);
    }
}

InputFile::~InputFile() {
    if (owned_) ::close(descriptor_);
}

std::size_t InputFile::read(void* data, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(descriptor_, data, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        // A signal that interrupts the read before data arrives gives EINTR, and the loop tries
        // again.
        if (errno != EINTR) fail_system(name_, "cannot read input", errno);
    }
}

}  // namespace ri3zed::cli
