#pragma once

// What the POSIX files of the seam share about files: which file a
// descriptor is open on, and how many symbolic links one lookup follows.

#include <sys/stat.h>

#include <cstdint>

#include "platform/system.hpp"

namespace ri3zed::cli {

// The kernel's own bound on symbolic links followed in one lookup.
inline constexpr int most_link_hops = 40;

inline FileIdentity identity_of(int descriptor) noexcept {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return {};
    return {S_ISREG(status.st_mode), static_cast<std::uint64_t>(status.st_dev),
            static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace ri3zed::cli
