#pragma once

#include <cstddef>

#include "keys/key_file_location.hpp"

namespace ri3zed {

// A key file is at most this large; anything bigger is not a key file.
inline constexpr std::size_t max_key_file_size = 64 * 1024;

enum class KeyFileReadStatus { ok, not_found, not_regular_file, too_large, unreadable };

// Reads the whole file at path into buffer, which has room for
// max_key_file_size bytes, and sets length. Only a regular file is read: a
// directory, device or pipe is refused without blocking. Allocates nothing.
KeyFileReadStatus read_key_file(const PathChar* path, char* buffer, std::size_t& length) noexcept;

// A short plain-words description of a read status, for messages.
const char* describe(KeyFileReadStatus status) noexcept;

}  // namespace ri3zed
