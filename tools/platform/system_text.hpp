#pragma once

#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace ri3zed::cli {

// The command keeps every path and message in UTF-8; the system's file
// functions take PathChar text, the bytes as they are on POSIX and UTF-16 on
// Windows. These convert at that seam, and only there.
using SystemText = std::basic_string<PathChar>;

SystemText system_text(std::string_view text);
std::string utf8_text(std::basic_string_view<PathChar> text);

}  // namespace ri3zed::cli
