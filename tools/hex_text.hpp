#pragma once

// Hexadecimal text to bytes and back, for the ri3zed command's --hex mode.
//
// Pure code: no I/O, no allocation, no global state, nothing thrown. The
// decoder takes its text in pieces of any size (one read() at a time) and
// gives the same bytes and the same error as it would for the whole text at
// once, so a large input streams through a small buffer.

#include <cstddef>
#include <cstdint>

// Digits are read by the library's own hex digit decoder, the one its key
// file parser uses (hex_digit_value).
#include "keys/key_file.hpp"

namespace ri3zed::hex_text {

// Characters the decoder skips anywhere: space, tab, CR, LF, VT, FF.
constexpr bool is_white_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

enum class DecodeStatus {
    ok,
    not_hex_digit,    // a character that is neither a hex digit nor white space
    odd_digit_count,  // the text ended half-way through a byte (finish() only)
};

// Where in the whole text the decoder stopped: a zero-based byte offset and
// the one-based line and column of that byte. For odd_digit_count it is the
// position just past the end of the text.
struct TextPosition {
    std::uint64_t offset = 0;
    std::uint64_t line = 1;
    std::uint64_t column = 1;
};

// Room decode() may need for a piece of size bytes: a byte may be completed
// by the first digit of this piece and the last digit of the one before.
constexpr std::size_t max_decoded_size(std::size_t size) noexcept { return size / 2 + 1; }

class Decoder {
public:
    // Decodes the next size characters at text, writing whole bytes to
    // output, which has room for max_decoded_size(size) bytes. Returns the
    // number of bytes written. At the first character that is not a hex digit
    // or white space it stops, keeps the bytes decoded before it in output
    // (the count is returned) and the status becomes not_hex_digit; every
    // later call then writes nothing and returns 0.
    std::size_t decode(const char* text, std::size_t size, unsigned char* output) noexcept;

    // Ends the text: returns ok when every digit belonged to a whole byte,
    // odd_digit_count when one digit is left over, or the earlier failure.
    DecodeStatus finish() noexcept;

    DecodeStatus status() const noexcept { return status_; }
    // Meaningful once status() is not ok.
    const TextPosition& error_position() const noexcept { return error_position_; }

private:
    DecodeStatus status_ = DecodeStatus::ok;
    int pending_digit_ = -1;  // high half of a byte whose low half is still to come
    TextPosition position_;
    TextPosition error_position_;
};

// Writes the 2 * size lowercase hex digits of the bytes at data to text
// (no separators, no terminating NUL).
void encode(const unsigned char* data, std::size_t size, char* text) noexcept;

}  // namespace ri3zed::hex_text
