#include "stream_transform.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "failure.hpp"
#include "hex_text.hpp"
#include "parallel_transform.hpp"
#include "platform/platform.hpp"
#include "platform/system.hpp"

namespace ri3zed::cli {
namespace {

static_assert(chunk_size % 8 == 0, "a chunk must hold whole blocks");

constexpr std::size_t text_buffer_size = std::size_t{64} * 1024;
constexpr std::uint64_t progress_threshold = 64ull * 1024 * 1024;

// A progress line on a terminal for inputs large enough to wait for: the
// share done of a file over the threshold, or the bytes read so far of a
// stream (a pipe, whose size is not known) once they pass it.
class Progress {
public:
    explicit Progress(std::uint64_t total) : total_(total), shown_(standard_error_is_terminal()) {
        if (total_ != 0 && total_ <= progress_threshold) shown_ = false;
    }
    ~Progress() {
        if (shown_ && last_shown_ >= 0) {
            std::fputs(clear_terminal_line, stderr);
            set_progress_line_open(false);
        }
    }

    void advance(std::uint64_t done) {
        if (!shown_) return;
        if (total_ == 0) {
            if (done <= progress_threshold) return;
            const auto mebibytes = static_cast<long long>(done >> 20);
            if (mebibytes == last_shown_) return;
            last_shown_ = mebibytes;
            set_progress_line_open(true);
            std::fprintf(stderr, "\rri3zed: %lld MiB so far", mebibytes);
        } else {
            const auto percent = static_cast<long long>(done * 100 / total_);
            if (percent == last_shown_) return;
            last_shown_ = percent;
            set_progress_line_open(true);
            std::fprintf(stderr, "\rri3zed: %3lld%% of %llu MiB", percent,
                         static_cast<unsigned long long>(total_ >> 20));
        }
        std::fflush(stderr);
    }

private:
    std::uint64_t total_;  // 0: a stream, or an empty file
    bool shown_;
    long long last_shown_ = -1;  // the percentage, or the MiB, last shown
};

// The text buffer holds plain text or its cipher, so it is wiped when done.
struct TextBuffer {
    std::unique_ptr<char[]> text{new char[text_buffer_size]};
    ~TextBuffer() { wipe(text.get(), text_buffer_size); }
};

// A chunk buffer for the single-threaded path, wiped for the same reason.
struct ChunkBuffer {
    std::unique_ptr<unsigned char[]> data{new unsigned char[chunk_size]};
    ~ChunkBuffer() { wipe(data.get(), chunk_size); }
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

// Fills chunks from the input: raw bytes straight in, or hex text decoded
// into them.
class ChunkReader {
public:
    ChunkReader(InputFile& input, bool hex, char* text)
        : input_(input), hex_(hex), text_(text), progress_(input.regular_file_size()) {}

    // Fills chunk with up to chunk_size bytes; fewer only at the end of the
    // input, which then has been checked to be complete hex text.
    std::size_t fill(unsigned char* chunk) {
        std::size_t length = 0;
        while (length < chunk_size) {
            const std::size_t room = chunk_size - length;
            std::size_t got = 0;
            if (hex_) {
                // 2 * room digits decode to at most room bytes, even with a
                // digit left over from the previous read.
                got = input_.read(text_, std::min(text_buffer_size, 2 * room));
                length += decoder_.decode(text_, got, chunk + length);
                if (decoder_.status() != hex_text::DecodeStatus::ok)
                    fail_hex_input(input_, decoder_);
            } else {
                got = input_.read(chunk + length, room);
                length += got;
            }
            if (got == 0) {
                if (hex_ && decoder_.finish() != hex_text::DecodeStatus::ok) {
                    fail_hex_input(input_, decoder_);
                }
                break;
            }
            consumed_ += got;
        }
        progress_.advance(consumed_);
        total_ += length;
        return length;
    }

    // The bytes of input given out so far (decoded, with hex).
    std::uint64_t total() const noexcept { return total_; }

private:
    InputFile& input_;
    bool hex_;
    char* text_;
    hex_text::Decoder decoder_;
    std::uint64_t consumed_ = 0;  // as read: hex text, with hex
    std::uint64_t total_ = 0;
    Progress progress_;
};

class ChunkWriter {
public:
    ChunkWriter(OutputFile& output, bool hex, char* text)
        : output_(output), hex_(hex), text_(text) {}

    // Writes a transformed chunk: result is the library's output length, or
    // -1 when it refused the call.
    void write(const unsigned char* data, std::int32_t result) {
        if (result < 0) fail("the library refused the data (key material unavailable?)");
        auto size = static_cast<std::size_t>(result);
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

std::uint64_t transform_stream(InputFile& input, OutputFile& output, bool hex, unsigned jobs,
                               const ChunkTransform& transform) {
    // The reader and the writer may run on threads of their own, so each
    // has its own text buffer.
    TextBuffer read_text;
    TextBuffer written_text;
    ChunkReader reader(input, hex, read_text.text.get());
    ChunkWriter writer(output, hex, written_text.text.get());

    if (jobs > 1) {
        transform_in_parallel(
            jobs, [&](unsigned char* chunk) { return reader.fill(chunk); }, transform,
            [&](const unsigned char* chunk, std::int32_t result) { writer.write(chunk, result); });
    } else {
        // A full chunk is whole blocks; only the final one may be partial,
        // and the library pads it (the buffer has room: chunk_size is a
        // multiple of the block size).
        ChunkBuffer chunk;
        for (std::size_t length = chunk_size; length == chunk_size;) {
            length = reader.fill(chunk.data.get());
            if (length > 0) {
                writer.write(chunk.data.get(),
                             transform(chunk.data.get(), static_cast<std::int32_t>(length)));
            }
        }
    }
    writer.finish();
    return reader.total();
}

}  // namespace ri3zed::cli
