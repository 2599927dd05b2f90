/*
 * Maps each read status to a fixed phrase; the switch has no default, so a value outside the
 * enumerators reaches the closing return.
 */
#include "keys/key_file_reader.hpp"

namespace ri3zed {

const char* describe(KeyFileReadStatus status) noexcept {
    switch (status) {
        case KeyFileReadStatus::ok: return "read";
        case KeyFileReadStatus::not_found: return "no such file";
        case KeyFileReadStatus::not_regular_file: return "not a regular file";
        case KeyFileReadStatus::too_large: return "larger than 64 KiB";
        case KeyFileReadStatus::unreadable: return "cannot be read";
    }
    return "cannot be read";
}

}  // namespace ri3zed
