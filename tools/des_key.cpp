#include "des_key.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "failure.hpp"
#include "hex_text.hpp"

namespace ri3zed::cli {
namespace {

// A key file holds one line; anything much bigger is not a key file.
constexpr std::size_t max_key_text = 4096;

// Decodes exactly 16 hex digits into key; false (key wiped) otherwise.
bool decode_key(std::string_view digits, DesKey& key) noexcept {
    if (digits.size() != 2 * sizeof key.bytes) return false;
    for (std::size_t i = 0; i < sizeof key.bytes; ++i) {
        const int high = hex_text::digit_value(digits[2 * i]);
        const int low = hex_text::digit_value(digits[2 * i + 1]);
        if (high < 0 || low < 0) {
            wipe(key.bytes);
            return false;
        }
        key.bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

// Wipes a buffer of key text on every way out of the scope that holds it.
struct KeyText {
    char text[max_key_text + 1] = {};
    std::size_t length = 0;
    ~KeyText() { wipe(text); }
};

}  // namespace

bool is_standard_input(const std::string& path) noexcept {
    struct stat named {};
    struct stat input {};
    return ::stat(path.c_str(), &named) == 0 &&
           (S_ISFIFO(named.st_mode) || S_ISREG(named.st_mode)) &&
           ::fstat(STDIN_FILENO, &input) == 0 && named.st_dev == input.st_dev &&
           named.st_ino == input.st_ino;
}

void key_from_argument(char* text, DesKey& key) {
    const std::size_t length = std::strlen(text);
    const bool decoded = decode_key(std::string_view(text, length), key);
    wipe(text, length);
    if (!decoded) fail_usage("--key needs exactly 16 hexadecimal digits");
}

void key_from_file(const std::string& path, DesKey& key) {
    const std::string name = shown(path, "the --key-file path");
    // A regular file, or a pipe or FIFO: `--key-file <(...)` and
    // `--key-file /dev/stdin` keep the key off the disk and out of the
    // argument vector. The type is looked at before opening, so that a FIFO
    // is opened as a reader opens one (waiting for its writer), a regular
    // file without blocking, and nothing else (a device, a socket, a folder)
    // is opened at all.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) fail_system(name, "cannot open key file", errno);
    const bool pipe = S_ISFIFO(named.st_mode);
    if (!pipe && !S_ISREG(named.st_mode)) {
        fail(name + ": key file is not a regular file or a pipe");
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (pipe ? 0 : O_NONBLOCK));
    if (fd < 0) fail_system(name, "cannot open key file", errno);
    KeyText buffer;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || (opened.st_mode & S_IFMT) != (named.st_mode & S_IFMT)) {
        ::close(fd);  // replaced between the look and the open
        fail(name + ": key file is not a regular file or a pipe");
    }
    // Read to the end (a pipe's writer may send the key in pieces), but no
    // further than one byte past what a key file may hold.
    for (;;) {
        const ssize_t got =
            ::read(fd, buffer.text + buffer.length, sizeof buffer.text - buffer.length);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error_number = errno;
            ::close(fd);
            fail_system(name, "cannot read key file", error_number);
        }
        if (got == 0) break;
        buffer.length += static_cast<std::size_t>(got);
        if (buffer.length > max_key_text) break;
    }
    ::close(fd);
    if (buffer.length > max_key_text) fail(name + ": key file is too large for one key");

    std::string_view digits(buffer.text, buffer.length);
    while (!digits.empty() && hex_text::is_white_space(digits.front())) digits.remove_prefix(1);
    while (!digits.empty() && hex_text::is_white_space(digits.back())) digits.remove_suffix(1);
    if (!decode_key(digits, key)) {
        fail(name + ": key file must hold exactly 16 hexadecimal digits");
    }
}

}  // namespace ri3zed::cli
