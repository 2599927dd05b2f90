#pragma once

// What a message or report may show of a value the user gave: nothing that
// may be a key, and nothing that could act on the terminal.

#include <string>
#include <string_view>

namespace ri3zed::cli {

// The one rule for what a message may show of a value the user typed or set
// (an argument, a path, an environment variable): a value that holds 8 or
// more hexadecimal digits in a row may be a key, or half of one, put in the
// wrong place, so it is never shown. The message names where the value came
// from instead. This holds for standard output's reports too.
inline constexpr int hidden_hex_run = 8;
bool looks_like_key(std::string_view value) noexcept;

// What stands in a message for a hidden value.
inline constexpr char not_shown[] = "(not shown: it looks like a key)";

// A value the user gave, as a message or report may print it to a terminal:
// the value itself when every character in it is printable UTF-8 and none is
// a double quote. Otherwise it is shown in double quotes with C escapes, as
// git quotes file names: \t, \n, \r, \" and \\ for those characters, and
// three octal digits (\033) for every other control character (U+0000 to
// U+001F, U+007F, U+0080 to U+009F) and every byte that is not part of
// well-formed UTF-8. So an escape sequence cannot act on the terminal, a line
// end cannot forge a message line, and the quoted form is never confused with
// a plain name: a name that holds a double quote is itself quoted.
std::string printable_text(std::string_view value);

// printable_text(value) when a message may show it; otherwise origin (such as
// "the -o path") followed by not_shown.
std::string shown(std::string_view value, std::string_view origin);

}  // namespace ri3zed::cli
