#pragma once

// Everything the library asks of the operating system, behind one interface
// with one file per platform (posix.cpp, windows.cpp): wiping memory, the
// lock for the one-time key file read, the name of the library's own file,
// environment variables that name files, reading a bounded file, and the
// clock. The rest of the library is portable C++ and never meets a platform
// type. Nothing here allocates, throws or runs at load time.

#include <cstddef>
#include <cstdint>

namespace ri3zed {

#if defined(_WIN32)
using PathChar = wchar_t;  // Windows paths go through the wide-character API
constexpr bool is_folder_separator(PathChar c) noexcept { return c == L'\\' || c == L'/'; }
#else
using PathChar = char;
constexpr bool is_folder_separator(PathChar c) noexcept { return c == '/'; }
#endif

// ---------------------------------------------------------------------------
// Wiping

// Overwrites size bytes at data with zeros in a way the compiler may not drop
// as a dead store. Every secret (key schedules, working blocks, key text) goes
// through here on every way out of the function that held it.
void wipe(void* data, std::size_t size) noexcept;

template <typename T>
void wipe(T& object) noexcept {
    wipe(&object, sizeof object);
}

// ---------------------------------------------------------------------------
// The load lock

// One process-wide lock, held while the key file is read. It is
// constant-initialised in the platform file, so it needs no set-up at load
// time and no heap. Not recursive.
//
// Safe across fork(): a child forked while a thread of its parent holds the
// lock does not wait for that thread, which does not exist in the child; the
// child finds the lock free, or one thread of the child takes it over, also
// when parent and child both have process ID 1 in PID namespaces of their
// own. (Windows has no fork.)
void acquire_load_lock() noexcept;
// Takes the lock when it is free (or held only in the process this one was
// forked from) and returns true; false at once, without waiting, while
// another thread holds it.
bool try_acquire_load_lock() noexcept;
void release_load_lock() noexcept;

// ---------------------------------------------------------------------------
// Paths

enum class VariableStatus { unset, set, too_long };

// Copies the value of the environment variable name into path (capacity
// characters with the terminating NUL) when it is set and not empty: set.
// unset for a variable that is missing or empty; too_long, with path
// unspecified, for a value that does not fit. Windows reads it through the
// wide-character API, so any path the user can name is found, whatever the
// ANSI code page.
VariableStatus path_from_variable(const PathChar* name, PathChar* path,
                                  std::size_t capacity) noexcept;

// The file of the module (shared library or executable) that holds
// address_in_module, into path (capacity characters with the terminating
// NUL). False when the module is unknown or its name does not fit.
//
// The name is absolute and does not depend on the working folder, then or at
// load time, as long as address_in_module lies in memory mapped from the
// module's file (its code or constants, say; not zero-filled variables):
// the kernel's record of the mapping on Linux, which names the file itself
// with symbolic links resolved, and GetModuleFileNameW on Windows. Linux
// reads the one record through /proc/self/map_files where it can (Linux 4.3
// and later), whatever the number of mappings, and else finds it in the list
// of all of them, /proc/self/maps. A module file deleted or
// replaced on disk since it was loaded (an upgrade) is named where it was,
// so its folder is still the folder it was loaded from. Where /proc is
// missing or its record does not lead to that file, Linux falls back to the
// name the module was loaded by, but only an absolute one: a relative name
// gives false, never a path read against today's working folder.
//
// Allocates nothing and uses under 1 KiB of stack.
bool module_file_path(const void* address_in_module, PathChar* path, std::size_t capacity) noexcept;

// ---------------------------------------------------------------------------
// Reading a bounded file

enum class FileReadStatus { ok, not_found, not_regular_file, too_large, unreadable };

// The kinds of file read_bounded_file reads. A regular file is opened without
// blocking and anything else is refused, so a FIFO, device or socket never
// stalls the caller. regular_or_pipe also reads a pipe or FIFO, which is
// opened as a reader opens one (waiting for its writer); the type is looked
// at before opening, so nothing else is opened at all.
enum class FileKinds { regular, regular_or_pipe };

struct FileRead {
    FileReadStatus status = FileReadStatus::unreadable;
    // The bytes written into the buffer, whatever the status: a caller that
    // reads secrets wipes that many.
    std::size_t length = 0;
    // The system's error number (errno; GetLastError() on Windows) behind
    // not_found and unreadable, for a message; 0 when there is none.
    int system_error = 0;
};

// Reads the whole file at path into buffer, which has room for capacity
// bytes. Reads to the end rather than trusting the size the file system
// reports: a file that still has data once the buffer is full is too_large.
// Allocates nothing.
FileRead read_bounded_file(const PathChar* path, FileKinds kinds, char* buffer,
                           std::size_t capacity) noexcept;

// ---------------------------------------------------------------------------
// The clock

// The current calendar time in seconds since the epoch, read through the C
// library, so that a host which controls the process's clock also controls
// what the library sees.
std::uint64_t calendar_seconds() noexcept;

// A clock that only moves forward, in milliseconds from some fixed start
// (the system's boot, say), for spacing out retries: neither the host nor a
// clock adjustment can set it back.
std::uint64_t steady_milliseconds() noexcept;

}  // namespace ri3zed
