#include "failure.hpp"

#include "keys/key_file.hpp"
#include "platform/system.hpp"

namespace ri3zed::cli {

void fail_system(const std::string& name, const char* what, int error_number) {
    fail(name + ": " + what + ": " + system_error_text(error_number));
}

bool looks_like_key(std::string_view value) noexcept {
    int run = 0;
    for (const char c : value) {
        run = hex_digit_value(c) >= 0 ? run + 1 : 0;
        if (run >= hidden_hex_run) return true;
    }
    return false;
}

std::string shown(std::string_view value, std::string_view origin) {
    if (!looks_like_key(value)) return std::string(value);
    std::string text(origin);
    text.push_back(' ');
    text += not_shown;
    return text;
}

}  // namespace ri3zed::cli
