// The key-file parser as a table of texts: what it accepts, and for each
// reason it rejects a file, the line it names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys/key_file.hpp"
#include "support/hex.hpp"
#include "support/key_file_fixture.hpp"

namespace ri3zed::test {
namespace {

// The standard test keys' file text with one line replaced (by line number,
// 1-based, counting the comment on line 1) or with text appended.
std::string standard_text() { return key_file_text(standard_test_keys()); }

// text with every LF line end written as to.
std::string with_line_ends(const std::string& text, const std::string& to) {
    // One pass over the original text, so an LF inside the replacement is not converted again:
    // "a\nb" with "\r\n" gives "a\r\nb".
    std::string converted;
    for (const char c : text) converted += c == '\n' ? to : std::string(1, c);
    return converted;
}

// Only the content between two LFs is swapped; the line keeps its own LF. An empty replacement
// therefore leaves a blank line, and the lines after it keep their numbers. The line must exist
// and end in LF: with no LF after it, end is npos and the last substr throws.
std::string replace_line(const std::string& text, int line_number, const std::string& line) {
    std::size_t start = 0;
    for (int i = 1; i < line_number; ++i) start = text.find('\n', start) + 1;
    const std::size_t end = text.find('\n', start);
    return text.substr(0, start) + line + text.substr(end);
}

// Compares the 8 bytes of every index key and of the second key, so an entry stored under the
// wrong index shows as a mismatch.
bool same_as_standard(const KeyMaterial& material) {
    const TestKeys keys = standard_test_keys();
    for (int i = 0; i < index_key_count; ++i) {
        if (Bytes(material.index_keys[i], material.index_keys[i] + 8) != keys.index_keys[i])
            return false;
    }
    return Bytes(material.second_key, material.second_key + 8) == keys.second_key;
}

TEST(KeyFileParser, AcceptsEveryWrittenForm) {
    const std::string text = standard_text();
    const std::string crlf = with_line_ends(text, "\r\n");
    std::vector<std::string> lines;  // the same entries in another order
    // Each piece keeps its LF, so the pieces can be joined again in any order. The text has to end
    // in LF: otherwise end would be npos, start would wrap to 0 and the loop would not finish.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    std::string reversed;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) reversed += *line;
    std::string upper;  // hex digits in capitals; names stay as they are
    for (std::string line : lines) {
        // Starting at the first space leaves the name alone, since "second" itself contains the
        // hex letters c, d and e. A line without a space is left unchanged, because npos is
        // already past its size.
        for (std::size_t i = line.find(' '); i < line.size(); ++i) {
            if (line[i] >= 'a' && line[i] <= 'f') line[i] = static_cast<char>(line[i] - 'a' + 'A');
        }
        upper += line;
    }
    const struct {
        const char* what;
        std::string text;
    } rows[] = {
        {"canonical", text},
        {"CRLF line ends", crlf},
        {"CRLF line ends, none at the end", crlf.substr(0, crlf.size() - 2)},
        {"LF and CRLF mixed", replace_line(text, 3, "1 0000000000000000\r")},
        {"entries in another order", reversed},
        {"upper-case hex", upper},
        {"tabs and trailing blanks", replace_line(text, 2, "0\t\t0101010101010101 \t")},
        {"trailing comment", replace_line(text, 2, "0 0101010101010101 # the first entry")},
        {"comment touching the key", replace_line(text, 2, "0 0101010101010101#no space")},
        {"indented entry", replace_line(text, 2, "   0 0101010101010101")},
        {"blank and comment lines", "\n   \n# note\n\t\n" + text + "\n# end\n"},
        {"no newline at the end", text.substr(0, text.size() - 1)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Zeroed anew for each row, so keys parsed from an earlier row cannot make a later one
        // pass.
        KeyMaterial material{};
        KeyFileError error;
        EXPECT_TRUE(parse_key_file(row.text, material, error))
            << error.line << ": " << error.reason;
        EXPECT_TRUE(same_as_standard(material));
    }
}

TEST(KeyFileParser, RejectsTheWholeFileNamingTheLine) {
    const std::string text = standard_text();
    const int last_line = 34;  // comment + 32 entries + second
    const struct {
        const char* what;
        // A std::string carries its length, so the NUL row keeps its NUL. That row passes 19
        // explicitly: 2 characters for the name and space, 16 digits and the NUL.
        std::string text;
        int line;
        // A fragment to be found in the parser's reason, not the whole wording.
        const char* reason;
    } rows[] = {
        {"unknown name", replace_line(text, 3, "first 0000000000000000"), 3, "unknown name"},
        {"index past the table", replace_line(text, 3, "32 0000000000000000"), 3, "unknown name"},
        {"leading zero", replace_line(text, 3, "01 0000000000000000"), 3, "unknown name"},
        {"signed index", replace_line(text, 3, "+1 0000000000000000"), 3, "unknown name"},
        {"name in capitals", replace_line(text, 34, "SECOND 0101010101010101"), 34, "unknown name"},
        {"duplicate name", replace_line(text, 3, "5 0000000000000000"), 7, "more than once"},
        {"key too short", replace_line(text, 3, "1 00000000000000"), 3, "exactly 16"},
        {"key too long", replace_line(text, 3, "1 000000000000000000"), 3, "exactly 16"},
        {"non-hex digit", replace_line(text, 3, "1 000000000000000g"), 3, "not a hexadecimal"},
        {"0x prefix", replace_line(text, 3, "1 0x00000000000000"), 3, "not a hexadecimal"},
        {"name without key", replace_line(text, 3, "1"), 3, "missing key"},
        {"name with only a comment", replace_line(text, 3, "1 # key later"), 3, "missing key"},
        {"extra token", replace_line(text, 3, "1 0000000000000000 extra"), 3, "unexpected text"},
        {"key split in two", replace_line(text, 3, "1 00000000 00000000"), 3, "unexpected text"},
        {"stray carriage return", replace_line(text, 3, "1 00000000\r00000000"), 3,
         "carriage return"},
        // Old Mac text, CR alone: the file is one line, whose comment would
        // otherwise swallow every entry.
        {"CR line ends", with_line_ends(text, "\r"), 1, "carriage return"},
        {"CR line ends, no comment first", with_line_ends(text.substr(text.find('\n') + 1), "\r"),
         1, "carriage return"},
        {"one CR line end in a CRLF file",
         with_line_ends(replace_line(text, 5, "3 0404040404040404\r4 0505050505050505"), "\r\n"), 5,
         "carriage return"},
        {"carriage return in a comment", replace_line(text, 3, "1 0202020202020202 # a\rb"), 3,
         "carriage return"},
        {"carriage return ending the file", text + "# end\r", 35, "carriage return"},
        {"NUL byte", replace_line(text, 3, std::string("1 0000000000000000\0", 19)), 3, "NUL"},
        {"missing entry", replace_line(text, 9, "# 7 removed"), last_line, "no entry for index"},
        {"missing second", replace_line(text, 34, ""), last_line, "no entry for \"second\""},
        {"empty file", "", 0, "no entry"},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF" + text, 1, "byte order mark"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Starts as zeros, so a nonzero byte after the call can only come from the parser. The row
        // without "second" tests this hardest, as all 32 index entries in it are valid.
        KeyMaterial material{};
        KeyFileError error;
        // Stops the whole test when a row is accepted, since error then describes no rejection to
        // compare.
        ASSERT_FALSE(parse_key_file(row.text, material, error));
        EXPECT_EQ(error.line, row.line);
        EXPECT_NE(std::string(error.reason).find(row.reason), std::string::npos) << error.reason;
        // A rejected file leaves no key behind.
        EXPECT_EQ(Bytes(reinterpret_cast<unsigned char*>(&material),
                        reinterpret_cast<unsigned char*>(&material) + sizeof material),
                  Bytes(sizeof material, 0));
    }
}

TEST(KeyFileParser, NamesWhichEntryIsMissing) {
    KeyMaterial material{};
    KeyFileError error;
    ASSERT_FALSE(parse_key_file(replace_line(standard_text(), 9, ""), material, error));
    EXPECT_EQ(error.missing_entry, 7);
    // Reuses the error from the previous call, so the parser has to replace the 7 left in it.
    ASSERT_FALSE(parse_key_file(replace_line(standard_text(), 34, ""), material, error));
    EXPECT_EQ(error.missing_entry, 32);
}

TEST(KeyFileParser, ReasonsNeverQuoteTheFile) {
    // Keys written where names belong, or split: whatever the fault, the
    // reason is a fixed text with no hex digits from the file in it.
    const std::string text = standard_text();
    // In turn: a key in the name's place, a key of 18 digits, a key ending in a non-hex digit, and
    // two entries joined by a carriage return.
    for (const std::string& line :
         {std::string("0123456789abcdef 0000000000000000"), std::string("1 0123456789abcdefff"),
          std::string("1 0123456789abcdeg"),
          std::string("1 0123456789abcdef\r2 0123456789abcdef")}) {
        KeyMaterial material{};
        KeyFileError error;
        ASSERT_FALSE(parse_key_file(replace_line(text, 3, line), material, error));
        // Looks for the run of digits that all four lines share. Banning every digit would be too
        // strict, because the reason for a wrong key length says "exactly 16".
        EXPECT_EQ(std::string(error.reason).find("0123456789"), std::string::npos);
    }
}

}  // namespace
}  // namespace ri3zed::test
