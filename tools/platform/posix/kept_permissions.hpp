#pragma once

// What a replacement for -o keeps of the file it replaces on POSIX: its
// owner and group where this process may keep them, its mode, its access
// list and its other extended attributes.

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace ri3zed::cli {

// The old file's extended attributes, which its replacement gets: its access
// list, empty when it has none, and the others that this process may read
// (user.*, security.*, trusted.*), as {name, value}.
struct ExtendedAttributes {
    std::string access_list;
    std::vector<std::pair<std::string, std::string>> others;
};

// Those of the file at path, following no link. An access list that cannot
// be read throws Failure (runtime), name being the output as messages show
// it.
ExtendedAttributes read_extended_attributes(const std::string& path, const std::string& name);

// Gives the new file, open as file, the owner, group and mode of existing
// and then attributes. Failing to set the mode or the access list throws
// Failure; an owner or group that cannot be kept drops the matching
// set-user-ID or set-group-ID bit instead.
void keep_permissions(int file, const struct stat& existing, const ExtendedAttributes& attributes,
                      const std::string& name);

}  // namespace ri3zed::cli
