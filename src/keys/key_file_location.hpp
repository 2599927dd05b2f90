#pragma once

#include <cstddef>

namespace ri3zed {

#if defined(_WIN32)
using PathChar = wchar_t;  // Windows paths go through the wide-character API
#else
using PathChar = char;
#endif

inline constexpr std::size_t max_key_file_path = 4096;

struct KeyFilePath {
    PathChar text[max_key_file_path];
};

// The environment variable that names the key file.
inline constexpr char key_file_variable[] = "RI3ZED_KEYS";
// The key file's name beside the library when the variable is unset or empty.
inline constexpr char default_key_file_name[] = "Ri3zed.keys";

// Where the key file is for the module (shared library or executable) that
// holds address_in_module: the path in RI3ZED_KEYS when it is set and not
// empty, otherwise Ri3zed.keys in the folder of that module's file.
//
// That folder is absolute and does not depend on the working folder, then or
// at load time, as long as address_in_module lies in memory mapped from the
// module's file (its code or constants, say; not zero-filled variables) and
// the system can name that file: /proc/self/maps on Linux, which names the
// file itself with symbolic links resolved, and GetModuleFileNameW on
// Windows. Where /proc is missing or its record does not lead to that very
// file, Linux falls back to the name the module was loaded by, which is
// relative to the working folder at load time if the host gave a relative
// one.
//
// Allocates nothing and uses under 1 KiB of stack. Returns false when no path
// can be formed (module unknown, path too long).
bool locate_key_file(const void* address_in_module, KeyFilePath& path) noexcept;

}  // namespace ri3zed
