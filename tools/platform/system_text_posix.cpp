/*
 * Both conversions copy bytes unchecked, so invalid UTF-8 names survive unchanged.
 */
#include "system_text.hpp"

namespace ri3zed::cli {

SystemText system_text(std::string_view text) { return SystemText(text); }

std::string utf8_text(std::basic_string_view<PathChar> text) { return std::string(text); }

}  // namespace ri3zed::cli
