// How messages and reports show a value the user gave: as it is when every
// character prints, in double quotes with C escapes when one would act on
// the terminal or break the message's line, and never when it looks like a
// key.

#include <gtest/gtest.h>

#include <string>

#include "shown_value.hpp"

namespace ri3zed::cli_test {
namespace {

using ri3zed::cli::printable_text;
using ri3zed::cli::shown;

TEST(PrintableText, ShowsPrintableValuesAsTheyAreAndEscapesTheRest) {
    const struct {
        const char* what;
        std::string value;
        std::string printed;
    } rows[] = {
        {"plain path", "/srv/site.keys", "/srv/site.keys"},
        {"empty", "", ""},
        {"spaces and punctuation", "my keys (old)'s copy", "my keys (old)'s copy"},
        {"Windows path: a backslash alone is no reason to quote", "C:\\keys\\site.keys",
         "C:\\keys\\site.keys"},
        {"UTF-8 letters", "\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87 \xe9\x8d\xb5 \xf0\x9f\x94\x91",
         "\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87 \xe9\x8d\xb5 \xf0\x9f\x94\x91"},
        {"newline forging a second message", "a\nri3zed: done", "\"a\\nri3zed: done\""},
        {"terminal title escape", "\x1b]0;owned\x07", "\"\\033]0;owned\\007\""},
        {"tab and carriage return", "a\tb\rc", "\"a\\tb\\rc\""},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "\"a\\000b\\177\""},
        {"C1 control (CSI) in UTF-8",
         "a\xc2\x9b"
         "2J",
         "\"a\\302\\2332J\""},
        {"character just past the C1 controls", "\xc2\xa0", "\xc2\xa0"},
        {"byte that is not UTF-8", "a\xff", "\"a\\377\""},
        {"lone continuation byte", "a\x80", "\"a\\200\""},
        {"truncated sequence", "a\xe9\x8d", "\"a\\351\\215\""},
        {"overlong encoding", "\xc0\xaf", "\"\\300\\257\""},
        {"UTF-16 surrogate", "\xed\xa0\x80", "\"\\355\\240\\200\""},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\\364\\220\\200\\200\""},
        {"double quote: quoted, so no plain name reads as a quoted one", "say \"hi\"",
         "\"say \\\"hi\\\"\""},
        {"backslash inside a quoted name", "a\\n\x01", "\"a\\\\n\\001\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(printable_text(row.value), row.printed);
    }
}

TEST(PrintableText, ShownHidesWhatLooksLikeAKeyInTheEscapedFormToo) {
    const struct {
        const char* what;
        std::string value;
        std::string expected;
    } rows[] = {
        {"escaped value", "in\nput", "\"in\\nput\""},
        {"key-like value", "0123456789abcdef", "the -i path (not shown: it looks like a key)"},
        {"key-like value with a control character",
         "\x1b"
         "0123456789abcdef",
         "the -i path (not shown: it looks like a key)"},
        // \001 followed by five digits is a run of eight in the message.
        {"escape joining digits into a key's run",
         "\x01"
         "23456",
         "the -i path (not shown: it looks like a key)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(shown(row.value, "the -i path"), row.expected);
    }
}

}  // namespace
}  // namespace ri3zed::cli_test
