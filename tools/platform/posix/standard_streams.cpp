// The standard streams on POSIX: a closed one gets /dev/null in its place,
// and text goes out as it is. (A progress line's signal handling is in
// signals.cpp.)

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "failure.hpp"
#include "platform/system.hpp"

namespace ri3zed::cli {
namespace {

bool was_closed[3] = {};

}  // namespace

void secure_standard_streams() noexcept {
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        was_closed[descriptor] = true;
        // open() takes the lowest free number, which is this one: the ones
        // below it are open by now.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened != descriptor) {
            // Without /dev/null nothing can stand in; stopping is safer than
            // running with a hole at 0, 1 or 2.
            ::_exit(static_cast<int>(ExitStatus::failure));
        }
    }
}

bool standard_stream_was_closed(int stream) noexcept {
    return stream >= 0 && stream < 3 && was_closed[stream];
}

void print_text(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

bool standard_error_is_terminal() noexcept { return ::isatty(STDERR_FILENO) == 1; }

const char clear_terminal_line[] = "\r\033[K";

}  // namespace ri3zed::cli
