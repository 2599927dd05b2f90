#pragma once

#include <cstdint>

namespace ri3zed::cli {

// Which file an open input or output is, as the system tells them apart: the
// device and inode on POSIX, the volume serial number and file index on
// Windows. Two opens of the same regular file have equal identities.
struct FileIdentity {
    bool regular_file = false;
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
};

inline bool same_regular_file(const FileIdentity& one, const FileIdentity& other) noexcept {
    return one.regular_file && other.regular_file && one.volume == other.volume &&
           one.file == other.file;
}

}  // namespace ri3zed::cli
