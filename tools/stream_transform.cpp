#include "stream_transform.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "failure.hpp"
#include "hex_text.hpp"
#include "platform/platform.hpp"
#include "platform/system.hpp"

namespace ri3zed::cli {
namespace {

static_assert(chunk_size % 8 == 0, "a chunk must hold whole blocks");

constexpr std::size_t text_buffer_size = std::size_t{64} * 1024;
constexpr std::uint64_t progress_threshold = 64ull * 1024 * 1024;

// A progress line on a terminal for inputs large enough to wait for.
class Progress {
public:
    explicit Progress(std::uint64_t total)
        : total_(total), shown_(total > progress_threshold && standard_error_is_terminal()) {}
    ~Progress() {
        if (shown_ && last_percent_ >= 0) std::fputs(clear_terminal_line, stderr);
    }

    void advance(std::uint64_t done) {
        if (!shown_) return;
        const int percent = static_cast<int>(done * 100 / total_);
        if (percent == last_percent_) return;
        last_percent_ = percent;
        std::fprintf(stderr, "\rri3zed: %3d%% of %llu MiB", percent,
                     static_cast<unsigned long long>(total_ >> 20));
        std::fflush(stderr);
    }

private:
    std::uint64_t total_;
    bool shown_;
    int last_percent_ = -1;
};

// Both buffers hold plain text or its cipher, so they are wiped when done.
struct Buffers {
    std::unique_ptr<unsigned char[]> data{new unsigned char[chunk_size]};
    std::unique_ptr<char[]> text{new char[text_buffer_size]};
    ~Buffers() {
        wipe(data.get(), chunk_size);
        wipe(text.get(), text_buffer_size);
    }
};

[[noreturn]] void fail_hex_input(const InputFile& input, const hex_text::Decoder& decoder) {
    const hex_text::TextPosition& at = decoder.error_position();
    const std::string where =
        input.name() + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": ";
    if (decoder.status() == hex_text::DecodeStatus::odd_digit_count) {
        fail_usage(where + "hex input ends half-way through a byte (odd number of digits)");
    }
    fail_usage(where + "hex input holds a character that is not a hex digit or white space");
}

class ChunkWriter {
public:
    ChunkWriter(OutputFile& output, bool hex, char* text)
        : output_(output), hex_(hex), text_(text) {}

    void write(const unsigned char* data, std::size_t size) {
        if (!hex_) {
            output_.write(data, size);
            return;
        }
        while (size > 0) {
            const std::size_t piece = std::min(size, text_buffer_size / 2);
            hex_text::encode(data, piece, text_);
            output_.write(text_, 2 * piece);
            data += piece;
            size -= piece;
        }
    }

    void finish() {
        if (hex_) output_.write("\n", 1);
    }

private:
    OutputFile& output_;
    bool hex_;
    char* text_;
};

}  // namespace

void transform_stream(InputFile& input, OutputFile& output, bool hex,
                      const ChunkTransform& transform) {
    Buffers buffers;
    hex_text::Decoder decoder;
    ChunkWriter writer(output, hex, buffers.text.get());
    Progress progress(input.regular_file_size());
    std::uint64_t consumed = 0;

    for (bool at_end = false; !at_end;) {
        // Fill the chunk: raw bytes straight in, or hex text decoded into it.
        std::size_t length = 0;
        while (length < chunk_size) {
            const std::size_t room = chunk_size - length;
            std::size_t got = 0;
            if (hex) {
                // 2 * room digits decode to at most room bytes, even with a
                // digit left over from the previous read.
                got = input.read(buffers.text.get(), std::min(text_buffer_size, 2 * room));
                length += decoder.decode(buffers.text.get(), got, buffers.data.get() + length);
                if (decoder.status() != hex_text::DecodeStatus::ok) fail_hex_input(input, decoder);
            } else {
                got = input.read(buffers.data.get() + length, room);
                length += got;
            }
            if (got == 0) {
                at_end = true;
                break;
            }
            consumed += got;
        }
        if (at_end && hex && decoder.finish() != hex_text::DecodeStatus::ok) {
            fail_hex_input(input, decoder);
        }

        // A full chunk is whole blocks; only the final one may be partial,
        // and the library pads it (the buffer has room: chunk_size is a
        // multiple of the block size).
        if (length > 0) {
            const std::int32_t result =
                transform(buffers.data.get(), static_cast<std::int32_t>(length));
            if (result < 0) fail("the library refused the data (key material unavailable?)");
            writer.write(buffers.data.get(), static_cast<std::size_t>(result));
        }
        progress.advance(consumed);
    }
    writer.finish();
}

}  // namespace ri3zed::cli
