// The input on Windows: a file named by -i, or standard input.

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "failure.hpp"
#include "platform/system.hpp"
#include "platform/windows/handles.hpp"

namespace ri3zed::cli {

struct InputFile::System {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool owned = false;
};

InputFile::InputFile(const std::string& path) : system_(std::make_unique<System>()) {
    if (path.empty() || path == "-") {
        name_ = "standard input";
        system_->handle = GetStdHandle(STD_INPUT_HANDLE);
    } else {
        name_ = shown(path, "the -i path");
        const SystemText wide_path = system_text(path);
        system_->handle = CreateFileW(wide_path.c_str(), GENERIC_READ, share_all, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (system_->handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            // A folder cannot be opened as a file: that reads as access denied.
            const DWORD attributes = GetFileAttributesW(wide_path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                fail(name_ + ": input is a directory");
            }
            fail_system(name_, "cannot open input", static_cast<int>(error));
        }
        system_->owned = true;
    }
    LARGE_INTEGER size{};
    if (GetFileType(system_->handle) == FILE_TYPE_DISK && GetFileSizeEx(system_->handle, &size)) {
        regular_file_size_ = static_cast<std::uint64_t>(size.QuadPart);
    }
}

InputFile::~InputFile() { close(); }

std::size_t InputFile::read(void* data, std::size_t size) {
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
    if (ReadFile(system_->handle, data, wanted, &got, nullptr)) return got;
    const DWORD error = GetLastError();
    // The end of a pipe reads as an error once its writer has closed it.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    fail_system(name_, "cannot read input", static_cast<int>(error));
}

void InputFile::close() noexcept {
    if (!system_->owned) return;
    CloseHandle(system_->handle);
    system_->owned = false;
    system_->handle = INVALID_HANDLE_VALUE;
}

FileIdentity InputFile::identity() const noexcept { return identity_of(system_->handle); }

bool is_standard_input(const std::string& path) noexcept {
    const OwnedHandle named(
        CreateFileW(system_text(path).c_str(), 0, share_all, nullptr, OPEN_EXISTING, 0, nullptr));
    return named &&
           same_regular_file(identity_of(named.get()), identity_of(GetStdHandle(STD_INPUT_HANDLE)));
}

}  // namespace ri3zed::cli
