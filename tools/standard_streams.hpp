#pragma once

namespace ri3zed::cli {

// Standard input, output and error as the command was started with them.
//
// A command started with one of them closed (`<&-`, `>&-`) would hand that
// number to the next file it opens, so a temporary output file could be read
// as the input, or the data meant for a file could reach whatever later
// writes to 1 or 2. secure_standard_streams() runs first in main(): it puts
// /dev/null on each closed one and remembers which were closed, so that a
// run that needs one fails clearly instead.
void secure_standard_streams() noexcept;

// Whether descriptor (0, 1 or 2) was closed when the command started.
bool standard_stream_was_closed(int descriptor) noexcept;

// Throw Failure (runtime) when standard input or output was closed at start:
// called before anything is read from it or computed for it. hint ends the
// message ("" or, for example, "; give the input with -i").
void require_standard_input(const char* hint);
void require_standard_output(const char* hint);

}  // namespace ri3zed::cli
