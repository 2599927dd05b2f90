#pragma once

// What the key-file commands ask of the system, one file per platform
// (key_file_commands_posix.cpp, key_file_commands_windows.cpp); the messages
// and the key file's text are the same everywhere (key_file_commands.cpp).

#include <cstddef>
#include <string>

namespace ri3zed::cli {

// Whether RI3ZED_KEYS is set and not empty, as the library reads it.
bool key_file_variable_set();

// Who besides its owner may read or write the key file at path, following
// symbolic links as the library does, in words for keys check's messages:
// "group", "others" or "group and others" on POSIX, the accounts
// ("Everyone, BUILTIN\Users") on Windows. Empty when no one may. A file the
// system says nothing about throws Failure (runtime); name is path as
// messages show it.
struct KeyFileSharing {
    std::string readers;
    std::string writers;
};
KeyFileSharing key_file_sharing(const std::string& path, const std::string& name);

// How a user makes the key file named name its owner's alone, for those
// messages: "chmod 600", or the icacls command on Windows.
std::string owner_only_remedy(const std::string& name);

// Creates path, which must not exist yet, so that only its owner may read or
// write it, and writes the length bytes of text into it, durably. A file
// that already exists throws Failure (runtime) without being touched; any
// other failure removes what was created and throws.
void write_owner_only_file(const std::string& path, const std::string& name, const char* text,
                           std::size_t length);

}  // namespace ri3zed::cli
