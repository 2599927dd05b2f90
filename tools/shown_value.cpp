#include "shown_value.hpp"

#include "keys/key_file.hpp"

namespace ri3zed::cli {

bool looks_like_key(std::string_view value) noexcept {
    int run = 0;
    for (const char c : value) {
        run = hex_digit_value(c) >= 0 ? run + 1 : 0;
        if (run >= hidden_hex_run) return true;
    }
    return false;
}

namespace {

// The length of the printable character that starts text, in bytes; 0 when
// its first byte must be escaped: a control character, or a byte that does not
// begin a well-formed UTF-8 sequence (Unicode's table 3-7).
std::size_t printable_length(std::string_view text) noexcept {
    const auto byte = [&](std::size_t at) {
        return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
    };
    const unsigned first = byte(0);
    if (first < 0x80) return first >= 0x20 && first != 0x7f ? 1 : 0;
    // The range the second byte must lie in, and the sequence's length.
    unsigned low = 0x80, high = 0xbf;
    std::size_t length = 0;
    if (first >= 0xc2 && first <= 0xdf) {
        length = 2;
        if (first == 0xc2) low = 0xa0;  // U+0080 to U+009F are controls
    } else if (first >= 0xe0 && first <= 0xef) {
        length = 3;
        if (first == 0xe0) low = 0xa0;   // no overlong forms
        if (first == 0xed) high = 0x9f;  // no surrogates
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4;
        if (first == 0xf0) low = 0x90;   // no overlong forms
        if (first == 0xf4) high = 0x8f;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t at = 2; at < length; ++at) {
        if (byte(at) < 0x80 || byte(at) > 0xbf) return 0;
    }
    return length;
}

bool needs_quoting(std::string_view value) noexcept {
    for (std::size_t at = 0; at < value.size();) {
        const std::size_t length = printable_length(value.substr(at));
        if (length == 0 || value[at] == '"') return true;
        at += length;
    }
    return false;
}

}  // namespace

std::string printable_text(std::string_view value) {
    if (!needs_quoting(value)) return std::string(value);
    std::string text(1, '"');
    for (std::size_t at = 0; at < value.size();) {
        const char c = value[at];
        const std::size_t length = printable_length(value.substr(at));
        if (length > 0 && c != '"' && c != '\\') {
            text.append(value, at, length);
            at += length;
            continue;
        }
        text.push_back('\\');
        if (c == '"' || c == '\\') {
            text.push_back(c);
        } else if (c == '\t' || c == '\n' || c == '\r') {
            text.push_back(c == '\t' ? 't' : c == '\n' ? 'n' : 'r');
        } else {
            const auto byte = static_cast<unsigned char>(c);
            for (const int shift : {6, 3, 0})
                text.push_back(static_cast<char>('0' + ((byte >> shift) & 7)));
        }
        ++at;
    }
    text.push_back('"');
    return text;
}

std::string shown(std::string_view value, std::string_view origin) {
    // Escaping adds octal digits, which could join digits of the value into
    // a run as long as a key's; the escaped text is held to the rule too.
    std::string printable = printable_text(value);
    if (!looks_like_key(printable)) return printable;
    std::string text(origin);
    text.push_back(' ');
    text += not_shown;
    return text;
}

}  // namespace ri3zed::cli
