// The --hex decoder on its own: what it accepts, where it reports an error,
// and that splitting the text into pieces never changes the result.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "hex_text.hpp"

namespace ri3zed::cli_test {
namespace {

using hex_text::DecodeStatus;

// Lines and columns count from 1. The ok cases carry 0, 0, which the test never compares.
struct DecodeCase {
    const char* name;
    std::string text;
    std::string bytes;  // the bytes decoded (before the error, if any)
    DecodeStatus status;
    std::uint64_t line, column;  // of the error
};

// Test names and failure messages show a case by its name.
void PrintTo(const DecodeCase& test_case, std::ostream* out) { *out << test_case.name; }

struct Decoded {
    std::string bytes;
    DecodeStatus status;
    hex_text::TextPosition position;
};

// Decodes text in pieces of piece_size characters (0: all at once).
Decoded decode_in_pieces(const std::string& text, std::size_t piece_size) {
    hex_text::Decoder decoder;
    Decoded decoded;
    // A step of 0 would never advance the loop. One more than the text's length is nonzero even
    // for empty text and takes any text in a single call.
    const std::size_t step = piece_size == 0 ? text.size() + 1 : piece_size;
    for (std::size_t at = 0; at < text.size(); at += step) {
        const std::size_t size = std::min(step, text.size() - at);
        std::vector<unsigned char> output(hex_text::max_decoded_size(size));
        const std::size_t written = decoder.decode(text.data() + at, size, output.data());
        // A piece can give fewer bytes than its buffer holds, since a byte's two digits may fall
        // in different pieces: "4 1" one character at a time gives "A" only with the third.
        decoded.bytes.append(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(written));
    }
    // Pieces are still fed after an error, so the decoder must stay failed: "0x41" in pieces of 2
    // must give no byte for its "41". An odd digit count can only be known here, once no more text
    // follows.
    decoded.status = decoder.finish();
    decoded.position = decoder.error_position();
    return decoded;
}

class HexDecoderTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(HexDecoderTest, SameResultWhateverThePieces) {
    const DecodeCase& test_case = GetParam();
    // Size 1 parts the two digits of every byte, and the odd sizes 3 and 5 move the cuts from one
    // digit of a pair to the other.
    for (const std::size_t piece_size : {0, 1, 2, 3, 5}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece_size));
        const Decoded decoded = decode_in_pieces(test_case.text, piece_size);
        EXPECT_EQ(decoded.bytes, test_case.bytes);
        EXPECT_EQ(decoded.status, test_case.status);
        if (test_case.status != DecodeStatus::ok) {
            EXPECT_EQ(decoded.position.line, test_case.line);
            EXPECT_EQ(decoded.position.column, test_case.column);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HexDecoderTest,
    testing::Values(
        DecodeCase{"empty", "", "", DecodeStatus::ok, 0, 0},
        DecodeCase{"only_white_space", " \t\r\n\v\f", "", DecodeStatus::ok, 0, 0},
        DecodeCase{"both_cases", "00ffA5b6", std::string("\x00\xff\xa5\xb6", 4), DecodeStatus::ok,
                   0, 0},
        DecodeCase{"white_space_inside_a_byte", "4 1\r\n4\t2\n", "AB", DecodeStatus::ok, 0, 0},
        DecodeCase{"odd_digit_count", "414", "A", DecodeStatus::odd_digit_count, 1, 4},
        DecodeCase{"odd_count_position_after_newline", "41\n4\n", "A",
                   DecodeStatus::odd_digit_count, 3, 1},
        DecodeCase{"not_a_digit", "41\n 4g", "A", DecodeStatus::not_hex_digit, 2, 3},
        DecodeCase{"prefix_0x_is_not_hex", "0x41", "", DecodeStatus::not_hex_digit, 1, 2},
        DecodeCase{"nul_byte", std::string("41\0", 3), "A", DecodeStatus::not_hex_digit, 1, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HexEncoder, WritesLowercaseDigitPairs) {
    const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
    // Two digits a byte with no room for a terminating NUL, so the check passes the length.
    char text[2 * sizeof bytes];
    hex_text::encode(bytes, sizeof bytes, text);
    EXPECT_EQ(std::string(text, sizeof text), "000fa0ff5c");
}

}  // namespace
}  // namespace ri3zed::cli_test
