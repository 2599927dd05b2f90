// The input on POSIX: a file named by -i, or standard input.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "failure.hpp"
#include "platform/posix/files.hpp"
#include "platform/system.hpp"

namespace ri3zed::cli {

// Opens the named input or borrows descriptor 0, and hands out its bytes through read. The
// constructor sets the name for failure messages first, then turns a directory away before any
// read. Only a descriptor marked owned is ever closed, so standard input stays open.
struct InputFile::System {
    int descriptor = STDIN_FILENO;
    bool owned = false;
};

InputFile::InputFile(const std::string& path) : system_(std::make_unique<System>()) {
    if (path.empty() || path == "-") {
        name_ = "standard input";
    } else {
        name_ = shown(path, "the -i path");
        system_->descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (system_->descriptor < 0) fail_system(name_, "cannot open input", errno);
        system_->owned = true;
    }
    struct stat status {};
    if (::fstat(system_->descriptor, &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            // The destructor does not run when a constructor throws, so the descriptor is released
            // here.
            close();
            fail(name_ + ": input is a directory");
        }
        if (S_ISREG(status.st_mode))
            regular_file_size_ = static_cast<std::uint64_t>(status.st_size);
    }
}

InputFile::~InputFile() { close(); }

// May return fewer bytes than size; 0 for a nonzero size means the end. A call that a signal
// interrupts is retried.
std::size_t InputFile::read(void* data, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(system_->descriptor, data, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) fail_system(name_, "cannot read input", errno);
    }
}

void InputFile::close() noexcept {
    if (!system_->owned) return;
    ::close(system_->descriptor);
    system_->owned = false;
    // A later read fails with EBADF instead of reaching a reused number.
    system_->descriptor = -1;
}

FileIdentity InputFile::identity() const noexcept { return identity_of(system_->descriptor); }

bool is_standard_input(const std::string& path) noexcept {
    struct stat named {};
    struct stat input {};
    // stat follows links, so a link to the input matches too; terminals and other devices never
    // do.
    return ::stat(path.c_str(), &named) == 0 &&
           (S_ISFIFO(named.st_mode) || S_ISREG(named.st_mode)) &&
           ::fstat(STDIN_FILENO, &input) == 0 && named.st_dev == input.st_dev &&
           named.st_ino == input.st_ino;
}

}  // namespace ri3zed::cli
