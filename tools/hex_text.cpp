/*
 * Converts hex text to bytes and back. The Decoder carries a half-read byte, its position and its
 * status from one decode() call to the next. Only finish(), called after the last piece, can tell
 * that a digit was left over.
 */
#include "hex_text.hpp"

namespace ri3zed::hex_text {

std::size_t Decoder::decode(const char* text, std::size_t size, unsigned char* output) noexcept {
    if (status_ != DecodeStatus::ok) return 0;
    std::size_t written = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (const int value = hex_digit_value(c); value >= 0) {
            if (pending_digit_ < 0) {
                pending_digit_ = value;
            } else {
                // '4' then 'f' gives 4 << 4 | 15, which is 0x4f.
                output[written++] = static_cast<unsigned char>(pending_digit_ << 4 | value);
                pending_digit_ = -1;
            }
        } else if (!is_white_space(c)) {
            status_ = DecodeStatus::not_hex_digit;
            // position_ has not moved past c yet, so for "4g" this is offset 1, column 2.
            error_position_ = position_;
            pending_digit_ = -1;
            return written;
        }
        ++position_.offset;
        if (c == '\n') {
            ++position_.line;
            position_.column = 1;
        } else {
            ++position_.column;
        }
    }
    return written;
}

DecodeStatus Decoder::finish() noexcept {
    if (status_ == DecodeStatus::ok && pending_digit_ >= 0) {
        status_ = DecodeStatus::odd_digit_count;
        error_position_ = position_;
        pending_digit_ = -1;
    }
    return status_;
}

void encode(const unsigned char* data, std::size_t size, char* text) noexcept {
    static constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < size; ++i) {
        // The high half goes first: 0x4f becomes "4f".
        text[2 * i] = digits[data[i] >> 4];
        text[2 * i + 1] = digits[data[i] & 0x0f];
    }
}

}  // namespace ri3zed::hex_text
