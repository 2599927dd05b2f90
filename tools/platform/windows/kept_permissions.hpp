#pragma once

// What a replacement for -o keeps of the file it replaces on Windows: its
// access list, and its hidden, system and not-indexed attributes.

#include <windows.h>

#include <string>

#include "platform/windows/handles.hpp"

namespace ri3zed::cli {

// The old file's access list and the attributes the replacement keeps.
struct KeptPermissions {
    LocalMemory descriptor;  // holds dacl
    PACL dacl = nullptr;
    bool protected_dacl = false;
    DWORD attributes = 0;
};

// Reads them from the file at path into kept; a file whose access list
// cannot be read throws Failure (runtime), name being the output as
// messages show it.
void read_permissions(const std::wstring& path, KeptPermissions& kept, const std::string& name);

// Puts kept's access list on the new file, open as file; throws Failure when
// the system refuses. (The attributes are given when the file is made.)
void keep_permissions(HANDLE file, const KeptPermissions& kept, const std::string& name);

}  // namespace ri3zed::cli
