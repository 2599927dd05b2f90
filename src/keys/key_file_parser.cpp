/*
 * Turns key-file text into key bytes one line at a time and stops at the first fault. The outer
 * loop cuts out lines and strips their endings; parse_line splits each into a name and a key and
 * decodes the hex straight into the caller's material. An array of seen flags, indexed by entry
 * number, carries state between lines and shows at the end whether an entry is missing. Because
 * material fills up as lines arrive, a failing return wipes all of it first.
 */
#include "keys/key_file_parser.hpp"

#include "common/wipe.hpp"

namespace ri3zed {
namespace {

// The slot after the last index, 32, so that one int can pick any entry and also index seen.
constexpr int second_key_entry = index_key_count;
constexpr std::size_t key_hex_digits = std::size_t{2} * des_key_size;

bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits off the next run of non-blank characters, skipping blanks before it.
std::string_view next_token(std::string_view& rest) noexcept {
    std::size_t start = 0;
    while (start < rest.size() && is_blank(rest[start])) ++start;
    std::size_t end = start;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    // When only blanks are left, start and end both equal rest.size() and the token is empty,
    // which parse_line takes as "nothing there".
    const std::string_view token(rest.data() + start, end - start);
    rest.remove_prefix(end);
    return token;
}

// 0..31 for a table index, second_key_entry for "second", -1 otherwise.
int entry_for_name(std::string_view name) noexcept {
    if (name == "second") return second_key_entry;
    if (name.empty() || name.size() > 2) return -1;
    if (name.size() == 2 && name[0] == '0') return -1;
    int value = 0;
    for (const char c : name) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    // Two digits give at most 99, so value cannot overflow. "31" gives 3 * 10 + 1 = 31 and passes;
    // "32" gives -1 and so cannot pass for second_key_entry.
    return value < index_key_count ? value : -1;
}

// Handles one line without its line ending and returns why it is rejected, or
// null. Blank and comment-only lines set nothing; a good entry line decodes
// its key into material.
const char* parse_line(std::string_view line, KeyMaterial& material, bool (&seen)[key_file_entry_count]) noexcept {
    // The comment goes first, so the checks below do not see a carriage return or NUL inside it.
    if (const std::size_t comment = line.find('#'); comment != std::string_view::npos) {
        line.remove_suffix(line.size() - comment);
    }
    for (const char c : line) {
        if (c == '\r') return "carriage return inside a line";
        if (c == '\0') return "NUL byte in the file";
    }
    std::string_view rest = line;
    const std::string_view name = next_token(rest);
    if (name.empty()) return nullptr;
    const std::string_view key = next_token(rest);
    if (!next_token(rest).empty()) return "unexpected text after the key";

    const int entry = entry_for_name(name);
    if (entry < 0) return "unknown name (expected 0 to 31 or \"second\")";
    if (key.empty()) return "missing key after the name";
    if (seen[entry]) return "this name appears more than once";
    if (key.size() != key_hex_digits) return "key must be exactly 16 hexadecimal digits";

    unsigned char* destination =
        entry == second_key_entry ? material.second_key : material.index_keys[entry];
    for (std::size_t i = 0; i < des_key_size; ++i) {
        const int high = hex_value(key[2 * i]);
        const int low = hex_value(key[2 * i + 1]);
        if (high < 0 || low < 0) {
            wipe(destination, des_key_size);
            return "key contains a character that is not a hexadecimal digit";
        }
        // The first digit is the high half: "A7" gives 10 << 4 | 7 = 167.
        destination[i] = static_cast<unsigned char>(high << 4 | low);
    }
    seen[entry] = true;
    return nullptr;
}

}  // namespace

bool parse_key_file(std::string_view text, KeyMaterial& material, KeyFileError& error) noexcept {
    // Some Windows editors start a UTF-8 file with a byte order mark. The
    // format has none; say so rather than call the first name unknown.
    if (text.starts_with("\xEF\xBB\xBF")) {
        wipe(material);
        error = KeyFileError{1, "the file starts with a UTF-8 byte order mark; save it without one", -1};
        return false;
    }
    bool seen[key_file_entry_count] = {};
    int line_number = 0;
    while (!text.empty()) {
        ++line_number;
        const std::size_t line_end = text.find('\n');
        const bool has_line_end = line_end != std::string_view::npos;
        std::string_view line(text.data(), has_line_end ? line_end : text.size());
        text.remove_prefix(has_line_end ? line_end + 1 : text.size());
        // Only a carriage return right before a line feed belongs to the ending. One at the end of
        // an unterminated last line stays and makes parse_line refuse it, unless it is in a
        // comment.
        if (has_line_end && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (const char* reason = parse_line(line, material, seen)) {
            wipe(material);
            error = KeyFileError{line_number, reason, -1};
            return false;
        }
    }
    // Entries are checked in ascending order, so the lowest missing index is reported and "second"
    // only when all indices are present.
    for (int entry = 0; entry < key_file_entry_count; ++entry) {
        if (!seen[entry]) {
            wipe(material);
            error = KeyFileError{line_number, entry == second_key_entry ? "no entry for \"second\""
                                                                        : "no entry for index",
                                 entry};
            return false;
        }
    }
    return true;
}

}  // namespace ri3zed
