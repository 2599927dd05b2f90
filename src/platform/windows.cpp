// The platform seam on Windows. Paths are wide-character strings throughout,
// so any path the user can name works, whatever the ANSI code page.

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/platform.hpp"

namespace ri3zed {
namespace {

// A slim reader/writer lock, unlike a critical section, is ready from its
// static initialiser and needs no clean-up, so nothing runs at load or unload.
constinit SRWLOCK load_lock = SRWLOCK_INIT;

// The Windows API counts characters and bytes in DWORDs.
DWORD dword_count(std::size_t count) noexcept {
    return static_cast<DWORD>(std::min<std::size_t>(count, MAXDWORD));
}

}  // namespace

// ---------------------------------------------------------------------------
// Wiping

// MinGW's SecureZeroMemory is a loop of volatile single-byte stores: about a
// byte a cycle, so wiping the bitsliced engine's work area (16 KiB for
// AVX-512) took longer than encrypting a 4 KiB call. With GCC and Clang on
// x86 it is rep stosb, as MSVC's SecureZeroMemory is: the processor's own
// fast string store, whatever C runtime the host loads (the one a 32-bit
// host gets may store a few bytes a cycle, which at 8 bytes made the wipes a
// third of a call); an asm the compiler cannot see into is never dropped.
// Elsewhere memset, whose stores an empty asm that takes the pointer and
// clobbers memory keeps (the compiler must assume the asm reads the zeros),
// as glibc's explicit_bzero does.
void wipe(void* data, std::size_t size) noexcept {
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
    __asm__ __volatile__("rep stosb" : "+D"(data), "+c"(size) : "a"(0) : "memory");
#elif defined(__GNUC__)
    std::memset(data, 0, size);
    __asm__ __volatile__("" : : "r"(data) : "memory");
#else
    SecureZeroMemory(data, size);
#endif
}

// ---------------------------------------------------------------------------
// The load lock

void acquire_load_lock() noexcept { AcquireSRWLockExclusive(&load_lock); }
bool try_acquire_load_lock() noexcept { return TryAcquireSRWLockExclusive(&load_lock) != 0; }
void release_load_lock() noexcept { ReleaseSRWLockExclusive(&load_lock); }

// ---------------------------------------------------------------------------
// Paths

VariableStatus path_from_variable(const PathChar* name, PathChar* path,
                                  std::size_t capacity) noexcept {
    // 0 for a variable that is missing or empty; the size it needs, with the
    // NUL, for one that does not fit.
    const DWORD size = GetEnvironmentVariableW(name, path, dword_count(capacity));
    if (size == 0) return VariableStatus::unset;
    return size < capacity ? VariableStatus::set : VariableStatus::too_long;
}

bool module_file_path(const void* address_in_module, PathChar* path,
                      std::size_t capacity) noexcept {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address_in_module), &module)) {
        return false;
    }
    // A name that does not fit comes back cut short, with the size of the buffer.
    const DWORD size = GetModuleFileNameW(module, path, dword_count(capacity));
    return size > 0 && size < capacity;
}

// ---------------------------------------------------------------------------
// Reading a bounded file

namespace {

// Whether the open file is of a kind that is read, and small enough: ok, or
// why not. A folder never gets this far: it cannot be opened without backup
// semantics.
FileReadStatus check_file(HANDLE file, FileKinds kinds, std::size_t capacity,
                          DWORD& error) noexcept {
    switch (GetFileType(file)) {
        case FILE_TYPE_DISK:
            break;
        case FILE_TYPE_PIPE:
            return kinds == FileKinds::regular_or_pipe ? FileReadStatus::ok
                                                       : FileReadStatus::not_regular_file;
        default:
            return FileReadStatus::not_regular_file;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        error = GetLastError();
        return FileReadStatus::unreadable;
    }
    return size.QuadPart > static_cast<LONGLONG>(capacity) ? FileReadStatus::too_large
                                                           : FileReadStatus::ok;
}

// One ReadFile of up to size bytes into data. got is 0 at the end of the
// file, and at the end of a pipe, which ReadFile reports as an error once
// the writer has closed it.
bool read_chunk(HANDLE file, char* data, std::size_t size, DWORD& got, DWORD& error) noexcept {
    if (ReadFile(file, data, dword_count(size), &got, nullptr)) return true;
    error = GetLastError();
    got = 0;
    return error == ERROR_BROKEN_PIPE;
}

}  // namespace

FileRead read_bounded_file(const PathChar* path, FileKinds kinds, char* buffer,
                           std::size_t capacity) noexcept {
    FileRead result;
    DWORD error = 0;
    // Share everything, as a POSIX open would: a deployer's editor holding the
    // file open must not make the library fail to read it.
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        result.system_error = static_cast<int>(error);
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            result.status = FileReadStatus::not_found;
            return result;
        }
        // Opening a folder without backup semantics is refused as access denied.
        const DWORD attributes = GetFileAttributesW(path);
        result.status =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                ? FileReadStatus::not_regular_file
                : FileReadStatus::unreadable;
        return result;
    }
    result.status = check_file(file, kinds, capacity, error);
    // Read to the end rather than trusting the size, which may be stale (and
    // a pipe has none): a file that still has data once the buffer is full is
    // too large.
    DWORD got = 1;
    while (result.status == FileReadStatus::ok && got > 0 && result.length < capacity) {
        if (read_chunk(file, buffer + result.length, capacity - result.length, got, error)) {
            result.length += got;
        } else {
            result.status = FileReadStatus::unreadable;
        }
    }
    if (result.status == FileReadStatus::ok && got > 0) {
        char probe;
        if (!read_chunk(file, &probe, 1, got, error)) {
            result.status = FileReadStatus::unreadable;
        } else if (got > 0) {
            result.status = FileReadStatus::too_large;
        }
    }
    if (result.status != FileReadStatus::unreadable) error = 0;
    result.system_error = static_cast<int>(error);
    CloseHandle(file);
    return result;
}

// ---------------------------------------------------------------------------
// The clock

// time_t is 64-bit in every build, 32-bit Windows included: there MinGW-w64's
// own default is the 32-bit _time32, which fails from 2038, and the build
// asks for the 64-bit one (cmake/Ri3zed64BitTypes.cmake), so time() here is
// msvcrt's _time64. scripts/check-windows checks the DLL's import of it.
std::uint64_t calendar_seconds() noexcept { return static_cast<std::uint64_t>(std::time(nullptr)); }

std::uint64_t steady_milliseconds() noexcept { return GetTickCount64(); }

}  // namespace ri3zed
