#pragma once

#include <cstdio>
#include <string_view>

namespace ri3zed::cli {

// Standard input, output and error as the command was started with them, one
// file per platform (standard_streams_posix.cpp, standard_streams_windows.cpp).
//
// A POSIX command started with one of them closed (`<&-`, `>&-`) would hand
// that number to the next file it opens, so a temporary output file could be
// read as the input, or the data meant for a file could reach whatever later
// writes to 1 or 2. secure_standard_streams() runs first in main(): it puts
// /dev/null on each closed one and remembers which were closed, so that a
// run that needs one fails clearly instead. On Windows, where a handle never
// takes a standard stream's place, it remembers which the command was started
// without and puts the three into binary mode, so that every byte passes as
// it is (0x1A, CR LF) whatever the C library would make of it.
void secure_standard_streams() noexcept;

// Whether standard stream 0, 1 or 2 was closed when the command started.
bool standard_stream_was_closed(int stream) noexcept;

// Throw Failure (runtime) when standard input or output was closed at start:
// called before anything is read from it or computed for it. hint ends the
// message ("" or, for example, "; give the input with -i").
void require_standard_input(const char* hint);
void require_standard_output(const char* hint);

// Writes UTF-8 text (a report, a message) to stdout or stderr. The bytes go
// out as they are to a file, a pipe or a POSIX terminal; a Windows console is
// given the characters they stand for, whatever its code page.
void print_text(std::FILE* stream, std::string_view text);

// Whether standard error is a terminal (a console on Windows) on which a
// progress line can be redrawn in place, and the text that takes the cursor
// back to the start of that line and clears it.
bool standard_error_is_terminal() noexcept;
extern const char clear_terminal_line[];

}  // namespace ri3zed::cli
