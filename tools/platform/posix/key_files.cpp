// Key files on POSIX: where the library that is loaded looks for its own,
// and a new one made for its owner alone.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string>

#include "failure.hpp"
#include "platform/system.hpp"

namespace ri3zed::cli {

const void* address_in_library() noexcept { return ::dlsym(RTLD_DEFAULT, "DesEnc"); }

std::string with_resolved_folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    char* folder = ::realpath(path.substr(0, slash + 1).c_str(), nullptr);
    if (folder == nullptr) return path;
    std::string resolved = std::string(folder) + path.substr(slash);
    std::free(folder);
    return resolved;
}

void write_owner_only_file(const std::string& path, const std::string& name, const char* text,
                           std::size_t length) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        if (errno == EEXIST) fail(name + ": already exists; a key file is never overwritten");
        fail_system(name, "cannot create key file", errno);
    }
    // The umask can only take bits away; set exactly 0600 whatever it is.
    bool written = ::fchmod(descriptor, 0600) == 0;
    int error_number = written ? 0 : errno;
    for (std::size_t done = 0; written && done < length;) {
        const ssize_t put = ::write(descriptor, text + done, length - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            written = false;
            error_number = errno;
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    if (written && ::fsync(descriptor) != 0) {
        written = false;
        error_number = errno;
    }
    if (::close(descriptor) != 0 && written) {
        written = false;
        error_number = errno;
    }
    if (!written) {
        ::unlink(path.c_str());
        fail_system(name, "cannot write key file", error_number);
    }
}

}  // namespace ri3zed::cli
