// The ri3zed command's hex reader and writer on arbitrary text. Properties:
//   - feeding the text in pieces cut at fuzzer-chosen points gives the same
//     bytes, status and error position as feeding it whole, and no call
//     writes past the room the header promises (each output buffer is
//     exactly that large, so AddressSanitizer sees any overflow);
//   - the bytes that come out are what OpenSSL's OPENSSL_hexstr2buf_ex gives
//     for the whole bytes' digits before the text stopped or ended;
//   - text that is hex digits and white space with an even digit count is
//     accepted, and encoding its bytes gives the digits back in lowercase;
//   - any other text stops at the first character that is neither a digit
//     nor white space (reported with its offset, line and column), or, when
//     there is none, ends with an odd digit count (reported at the end);
//   - encoding any bytes gives OpenSSL's OPENSSL_buf2hexstr_ex digits in
//     lowercase, and decoding them gives the bytes back.

#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "hex_text.hpp"

namespace {

namespace hex_text = ri3zed::hex_text;

struct Decoded {
    std::vector<unsigned char> bytes;
    hex_text::DecodeStatus status = hex_text::DecodeStatus::ok;
    hex_text::TextPosition error_position;
};

bool operator==(const hex_text::TextPosition& a, const hex_text::TextPosition& b) {
    return a.offset == b.offset && a.line == b.line && a.column == b.column;
}

// Decodes the text cut into pieces of the given sizes (the last piece is
// whatever is left), each into a buffer of exactly max_decoded_size bytes.
Decoded decode_in_pieces(const std::string& text, const std::vector<std::size_t>& piece_sizes) {
    Decoded result;
    hex_text::Decoder decoder;
    std::size_t at = 0;
    for (std::size_t piece = 0; piece <= piece_sizes.size(); ++piece) {
        const std::size_t size = piece < piece_sizes.size()
                                     ? std::min(piece_sizes[piece], text.size() - at)
                                     : text.size() - at;
        const std::size_t room = hex_text::max_decoded_size(size);
        const auto output = std::make_unique<unsigned char[]>(room);
        const bool failed_before = decoder.status() != hex_text::DecodeStatus::ok;
        const std::size_t written = decoder.decode(text.data() + at, size, output.get());
        FUZZ_CHECK(written <= room);
        // Once a text has failed, nothing more comes out of it.
        FUZZ_CHECK(!failed_before || written == 0);
        result.bytes.insert(result.bytes.end(), output.get(), output.get() + written);
        at += size;
    }
    result.status = decoder.finish();
    FUZZ_CHECK(decoder.status() == result.status);
    if (result.status != hex_text::DecodeStatus::ok)
        result.error_position = decoder.error_position();
    return result;
}

bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// OpenSSL's hex digits for the bytes, in lowercase.
std::string openssl_hex(const std::vector<unsigned char>& bytes) {
    std::string text(2 * bytes.size() + 1, '\0');
    std::size_t length = 0;
    FUZZ_CHECK(OPENSSL_buf2hexstr_ex(text.data(), text.size(), &length, bytes.data(), bytes.size(),
                                     '\0') == 1);
    FUZZ_CHECK(length == text.size());
    text.pop_back();
    return lowercase(text);
}

std::string encoded(const std::vector<unsigned char>& bytes) {
    std::string text(2 * bytes.size(), '\0');
    hex_text::encode(bytes.data(), bytes.size(), text.data());
    return text;
}

void check_against_whole_text(const std::string& text, const Decoded& decoded) {
    // Where the first character that is neither a digit nor white space is,
    // counted the way an editor shows it.
    hex_text::TextPosition stop;
    bool stopped = false;
    std::string digits;
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
        } else if (!is_white_space(c)) {
            stopped = true;
            break;
        }
        ++stop.offset;
        if (c == '\n') {
            ++stop.line;
            stop.column = 1;
        } else {
            ++stop.column;
        }
    }

    // Every whole byte before the text stopped or ended comes out, whatever
    // the status.
    const std::string whole_digits = digits.substr(0, digits.size() - digits.size() % 2);
    std::vector<unsigned char> expected(whole_digits.size() / 2 + 1);
    std::size_t expected_size = 0;
    FUZZ_CHECK(OPENSSL_hexstr2buf_ex(expected.data(), expected.size(), &expected_size,
                                     whole_digits.c_str(), '\0') == 1);
    expected.resize(expected_size);
    FUZZ_CHECK(decoded.bytes == expected);

    if (stopped) {
        FUZZ_CHECK(decoded.status == hex_text::DecodeStatus::not_hex_digit);
        FUZZ_CHECK(decoded.error_position == stop);
    } else if (digits.size() % 2 != 0) {
        FUZZ_CHECK(decoded.status == hex_text::DecodeStatus::odd_digit_count);
        FUZZ_CHECK(decoded.error_position == stop);
    } else {
        FUZZ_CHECK(decoded.status == hex_text::DecodeStatus::ok);
        FUZZ_CHECK(encoded(decoded.bytes) == lowercase(digits));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    std::vector<std::size_t> piece_sizes(provider.ConsumeIntegralInRange<std::size_t>(0, 16));
    for (std::size_t& piece_size : piece_sizes) {
        piece_size = provider.ConsumeIntegralInRange<std::size_t>(0, 64);
    }
    const std::string text = provider.ConsumeRemainingBytesAsString();

    const Decoded whole = decode_in_pieces(text, {});
    const Decoded pieces = decode_in_pieces(text, piece_sizes);
    FUZZ_CHECK(pieces.bytes == whole.bytes);
    FUZZ_CHECK(pieces.status == whole.status);
    FUZZ_CHECK(pieces.error_position == whole.error_position);
    check_against_whole_text(text, whole);

    // The text's own bytes, written as hex and read back, in pieces too.
    const std::vector<unsigned char> bytes(text.begin(), text.end());
    const std::string hex = encoded(bytes);
    FUZZ_CHECK(hex == openssl_hex(bytes));
    const Decoded back = decode_in_pieces(hex, piece_sizes);
    FUZZ_CHECK(back.status == hex_text::DecodeStatus::ok);
    FUZZ_CHECK(back.bytes == bytes);
    return 0;
}
