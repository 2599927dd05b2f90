#include "des_key.hpp"

#include <cstring>
#include <string_view>

#include "failure.hpp"
#include "hex_text.hpp"
#include "keys/key_file.hpp"
#include "platform/platform.hpp"
#include "platform/system.hpp"

namespace ri3zed::cli {
namespace {

// A key file holds one line; anything much bigger is not a key file.
constexpr std::size_t max_key_text = 4096;

// Wipes a buffer of key text on every way out of the scope that holds it.
struct KeyText {
    char text[max_key_text] = {};
    ~KeyText() { wipe(text); }
};

}  // namespace

void key_from_argument(char* text, DesKey& key) {
    const std::size_t length = std::strlen(text);
    const bool decoded = decode_des_key(std::string_view(text, length), key.bytes);
    wipe(text, length);
    if (!decoded) fail_usage("--key needs exactly 16 hexadecimal digits");
}

void key_from_file(const std::string& path, DesKey& key) {
    const std::string name = shown(path, "the --key-file path");
    // A regular file, or a pipe or FIFO: `--key-file <(...)` and
    // `--key-file /dev/stdin` keep the key off the disk and out of the
    // argument vector. A FIFO is opened as a reader opens one, waiting for
    // its writer; a folder, device or socket is not opened at all.
    KeyText buffer;
    const FileRead read = read_bounded_file(system_text(path).c_str(), FileKinds::regular_or_pipe,
                                            buffer.text, sizeof buffer.text);
    switch (read.status) {
        case FileReadStatus::ok:
            break;
        case FileReadStatus::not_found:
            fail_system(name, "cannot open key file", read.system_error);
        case FileReadStatus::not_regular_file:
            fail(name + ": key file is not a regular file or a pipe");
        case FileReadStatus::too_large:
            fail(name + ": key file is too large for one key");
        case FileReadStatus::unreadable:
            fail_system(name, "cannot read key file", read.system_error);
    }

    std::string_view digits(buffer.text, read.length);
    while (!digits.empty() && hex_text::is_white_space(digits.front())) digits.remove_prefix(1);
    while (!digits.empty() && hex_text::is_white_space(digits.back())) digits.remove_suffix(1);
    if (!decode_des_key(digits, key.bytes)) {
        fail(name + ": key file must hold exactly 16 hexadecimal digits");
    }
}

}  // namespace ri3zed::cli
