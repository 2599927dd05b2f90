#pragma once

// The hidden name that a replacement output has beside its destination until
// it is put in place, the same on every platform.

#include <cstddef>

#include "platform/system.hpp"

namespace ri3zed::cli {

// ".NAME.XXXXXX" for file_name NAME, with six random letters or digits. NAME
// is shortened so that the whole fits in longest, the longest file name the
// system takes in PathChar units, and never inside a character: a cut falls
// at the start of a UTF-8 sequence, and never between the halves of a UTF-16
// surrogate pair.
SystemText temporary_name(const SystemText& file_name, std::size_t longest);

}  // namespace ri3zed::cli
