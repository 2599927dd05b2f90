#pragma once

#include <string>

#include "platform/platform.hpp"

namespace ri3zed::cli {

// The caller's single-DES key for des-enc/des-dec; wiped when it goes out of
// scope, on every way out including a thrown Failure.
struct DesKey {
    unsigned char bytes[8] = {};

    DesKey() = default;
    DesKey(const DesKey&) = delete;
    DesKey& operator=(const DesKey&) = delete;
    ~DesKey() { wipe(bytes); }
};

// Decodes --key: exactly 16 hex digits. Wipes the text in place either way,
// so the digits leave the process's argument vector. A malformed key is a
// usage error.
void key_from_argument(char* text, DesKey& key);

// Reads --key-file: 16 hex digits with optional white space (and line ends)
// around them, from a regular file or a pipe or FIFO (at most 4 KiB); a
// folder, device or socket is refused. Unreadable or malformed content is a
// runtime failure. The file's text is wiped after decoding.
void key_from_file(const std::string& path, DesKey& key);

}  // namespace ri3zed::cli
