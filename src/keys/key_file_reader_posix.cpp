#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keys/key_file_reader.hpp"

namespace ri3zed {

KeyFileReadStatus read_key_file(const PathChar* path, char* buffer, std::size_t& length) noexcept {
    length = 0;
    // O_NONBLOCK keeps a FIFO from stalling the caller until a writer shows
    // up; the file-type check below then refuses it.
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat status {};
    if (descriptor < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return KeyFileReadStatus::not_found;
        // A socket cannot be opened at all (ENXIO): say what it is rather
        // than that it cannot be read.
        return stat(path, &status) == 0 && !S_ISREG(status.st_mode)
                   ? KeyFileReadStatus::not_regular_file
                   : KeyFileReadStatus::unreadable;
    }
    KeyFileReadStatus result = KeyFileReadStatus::ok;
    if (fstat(descriptor, &status) != 0) {
        result = KeyFileReadStatus::unreadable;
    } else if (!S_ISREG(status.st_mode)) {
        result = KeyFileReadStatus::not_regular_file;
    } else if (status.st_size > static_cast<off_t>(max_key_file_size)) {
        result = KeyFileReadStatus::too_large;
    } else {
        // Read to the end rather than trusting st_size, which may be stale: a
        // file that still has data once the buffer is full is too large.
        for (;;) {
            char probe;
            const bool full = length == max_key_file_size;
            const ssize_t got = full
                                    ? read(descriptor, &probe, 1)
                                    : read(descriptor, buffer + length, max_key_file_size - length);
            if (got < 0) {
                if (errno == EINTR) continue;
                result = KeyFileReadStatus::unreadable;
                break;
            }
            if (got == 0) break;
            if (full) {
                result = KeyFileReadStatus::too_large;
                break;
            }
            length += static_cast<std::size_t>(got);
        }
    }
    close(descriptor);
    return result;
}

}  // namespace ri3zed
