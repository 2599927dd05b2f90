#pragma once

// The hidden name beside a destination that the command's output has until
// it is put in place (a file on Windows, the private folder that holds it on
// POSIX), the same on every platform.

#include <cstddef>

#include "platform/system.hpp"

namespace ri3zed::cli {

// ".NAME.ri3zed-XXXXXX" for file_name NAME, with six random letters or
// digits: hidden, next to NAME in a listing, and the command's own, as it
// says. NAME is shortened so that the whole fits in longest, the longest file
// name the system takes in PathChar units, and never inside a character: a
// cut falls at the start of a UTF-8 sequence, and never between the halves of
// a UTF-16 surrogate pair.
SystemText temporary_name(const SystemText& file_name, std::size_t longest);

}  // namespace ri3zed::cli
