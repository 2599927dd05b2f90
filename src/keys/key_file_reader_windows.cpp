/*
 * Reads a whole file into the caller's buffer through the Win32 API and reports the outcome as a
 * status. Once open, the handle is checked for its type and reported size, then a loop reads until
 * end of file, adding to length. From there each outcome goes into result, so that control reaches
 * the one CloseHandle.
 */
#include <windows.h>

#include "keys/key_file_reader.hpp"

namespace ri3zed {

KeyFileReadStatus read_key_file(const PathChar* path, char* buffer, std::size_t& length) noexcept {
    length = 0;
    // Share everything, as a POSIX open would: a deployer's editor holding the
    // file open must not make the library fail to read it.
    HANDLE file = CreateFileW(path, GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Taken before GetFileAttributesW, which can overwrite the thread's last error.
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return KeyFileReadStatus::not_found;
        }
        // Opening a folder without backup semantics is refused as access denied.
        const DWORD attributes = GetFileAttributesW(path);
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                   ? KeyFileReadStatus::not_regular_file
                   : KeyFileReadStatus::unreadable;
    }
    KeyFileReadStatus result = KeyFileReadStatus::ok;
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        result = KeyFileReadStatus::not_regular_file;
    } else if (!GetFileSizeEx(file, &size)) {
        result = KeyFileReadStatus::unreadable;
    } else if (size.QuadPart > static_cast<LONGLONG>(max_key_file_size)) {
        result = KeyFileReadStatus::too_large;
    } else {
        for (;;) {
            char probe;
            // With 65536 bytes stored, a one-byte read into probe tells a file of exactly that
            // size (got is 0, ok) from a longer one (got is 1, too_large).
            const bool full = length == max_key_file_size;
            DWORD got = 0;
            if (!ReadFile(file, full ? &probe : buffer + length,
                          full ? 1 : static_cast<DWORD>(max_key_file_size - length), &got, nullptr)) {
                result = KeyFileReadStatus::unreadable;
                break;
            }
            if (got == 0) break;
            if (full) {
                result = KeyFileReadStatus::too_large;
                break;
            }
            length += got;
        }
    }
    CloseHandle(file);
    return result;
}

}  // namespace ri3zed
