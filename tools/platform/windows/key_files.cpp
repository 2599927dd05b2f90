// Key files on Windows: the library is linked into ri3zed.exe, so the key
// file beside the library is the one beside ri3zed.exe; a new key file is
// made with an access list of its own.

#include <windows.h>

#include <Ri3zed.h>

#include <cstddef>
#include <string>
#include <vector>

#include "failure.hpp"
#include "platform/system.hpp"

namespace ri3zed::cli {
namespace {

// The current user's account, read from the process's token.
struct CurrentUser {
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
    PSID sid() const { return reinterpret_cast<const TOKEN_USER*>(buffer)->User.Sid; }
};

bool read_current_user(CurrentUser& user) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    const bool read =
        GetTokenInformation(token, TokenUser, user.buffer, sizeof user.buffer, &size) != 0;
    CloseHandle(token);
    return read;
}

}  // namespace

const void* address_in_library() noexcept { return reinterpret_cast<const void*>(&DesEnc); }

std::string with_resolved_folder(const std::string& path) { return path; }

void write_owner_only_file(const std::string& path, const std::string& name, const char* text,
                           std::size_t length) {
    // Owned by the current user (not by the Administrators group, which an
    // elevated administrator's files get by default), with one entry that
    // grants that user everything, and nothing inherited from the folder.
    CurrentUser user;
    if (!read_current_user(user)) {
        fail_system(name, "cannot tell the current user", static_cast<int>(GetLastError()));
    }
    const DWORD list_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user.sid());
    std::vector<DWORD> list_memory((list_size + sizeof(DWORD) - 1) / sizeof(DWORD));
    auto* access_list = reinterpret_cast<PACL>(list_memory.data());
    SECURITY_DESCRIPTOR descriptor{};
    if (!InitializeAcl(access_list, list_size, ACL_REVISION) ||
        !AddAccessAllowedAce(access_list, ACL_REVISION, FILE_ALL_ACCESS, user.sid()) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&descriptor, user.sid(), FALSE) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, access_list, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        fail_system(name, "cannot create key file", static_cast<int>(GetLastError()));
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};

    const SystemText wide_path = system_text(path);
    HANDLE file = CreateFileW(wide_path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            fail(name + ": already exists; a key file is never overwritten");
        }
        fail_system(name, "cannot create key file", static_cast<int>(error));
    }
    bool written = true;
    DWORD error = ERROR_SUCCESS;
    for (std::size_t done = 0; written && done < length;) {
        DWORD put = 0;
        written =
            WriteFile(file, text + done, static_cast<DWORD>(length - done), &put, nullptr) != 0;
        if (!written) error = GetLastError();
        done += put;
    }
    if (written && !FlushFileBuffers(file)) {
        written = false;
        error = GetLastError();
    }
    if (!CloseHandle(file) && written) {
        written = false;
        error = GetLastError();
    }
    if (!written) {
        DeleteFileW(wide_path.c_str());
        fail_system(name, "cannot write key file", static_cast<int>(error));
    }
}

}  // namespace ri3zed::cli
