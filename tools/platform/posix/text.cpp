// Text on POSIX: the bytes as they are, and strerror's words for an error.

#include <cstring>
#include <string>
#include <string_view>

#include "platform/system.hpp"

namespace ri3zed::cli {

SystemText system_text(std::string_view text) { return SystemText(text); }

std::string utf8_text(std::basic_string_view<PathChar> text) { return std::string(text); }

std::string system_error_text(int error_number) { return std::strerror(error_number); }

}  // namespace ri3zed::cli
