// What a replacement for -o keeps of the file it replaces on Windows (see
// output_file.cpp for when and why).

#include "platform/windows/kept_permissions.hpp"

#include <aclapi.h>
#include <windows.h>

#include <string>

#include "failure.hpp"
#include "platform/windows/handles.hpp"

namespace ri3zed::cli {
namespace {

constexpr DWORD kept_attributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

void read_permissions(const std::wstring& path, KeptPermissions& kept, const std::string& name) {
    const OwnedHandle old(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, share_all,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
    if (!old)
        fail_system(name, "cannot read the output's permissions", static_cast<int>(GetLastError()));
    const DWORD error =
        GetSecurityInfo(old.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &kept.dacl, nullptr, &kept.descriptor.memory);
    if (error != ERROR_SUCCESS) {
        fail_system(name, "cannot read the output's permissions", static_cast<int>(error));
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    kept.protected_dacl =
        GetSecurityDescriptorControl(kept.descriptor.memory, &control, &revision) &&
        (control & SE_DACL_PROTECTED) != 0;
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(old.get(), &information)) {
        kept.attributes = information.dwFileAttributes & kept_attributes;
    }
}

void keep_permissions(HANDLE file, const KeptPermissions& kept, const std::string& name) {
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION | (kept.protected_dacl ? PROTECTED_DACL_SECURITY_INFORMATION
                                                         : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD error =
        SetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, kept.dacl, nullptr);
    if (error != ERROR_SUCCESS) {
        fail_system(name, "cannot set the output's permissions", static_cast<int>(error));
    }
}

}  // namespace ri3zed::cli
