// The standard streams on Windows: which the command was started without,
// binary mode for the three, and text for a console as characters.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <string_view>

#include "platform/system.hpp"

namespace ri3zed::cli {
namespace {

constexpr DWORD standard_handles[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

bool was_closed[3] = {};

bool is_console(HANDLE handle) noexcept {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

}  // namespace

void secure_standard_streams() noexcept {
    for (int stream = 0; stream < 3; ++stream) {
        const HANDLE handle = GetStdHandle(standard_handles[stream]);
        was_closed[stream] = handle == nullptr || handle == INVALID_HANDLE_VALUE;
    }
    // The transforms read and write through the handles themselves; the C
    // library's streams carry the reports and messages, which then end in
    // "\n" as they do on POSIX (a console starts a new line at it too).
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

bool standard_stream_was_closed(int stream) noexcept {
    return stream >= 0 && stream < 3 && was_closed[stream];
}

void print_text(std::FILE* stream, std::string_view text) {
    const HANDLE handle = stream == stdout   ? GetStdHandle(STD_OUTPUT_HANDLE)
                          : stream == stderr ? GetStdHandle(STD_ERROR_HANDLE)
                                             : nullptr;
    if (!is_console(handle) || text.size() > INT_MAX) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    // What the stream holds goes first, so that the order stays as written.
    std::fflush(stream);
    const SystemText wide = system_text(text);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

bool standard_error_is_terminal() noexcept { return is_console(GetStdHandle(STD_ERROR_HANDLE)); }

// A console may not understand terminal escapes (only Windows 10's does, and
// only when asked), so the line is cleared with spaces: wider than any
// progress line.
const char clear_terminal_line[] = "\r                                        \r";

// No signal stops the command for a pipe that no one reads: the write fails,
// and the run ends as on any error, with the progress line cleared.
void set_progress_line_open(bool) noexcept {}

}  // namespace ri3zed::cli
