// The key-file commands on Windows. The library is linked into ri3zed.exe, so
// the key file beside the library is the one beside ri3zed.exe. The key
// setting lives in the process's own environment block, where the library
// reads it; sharing is read from the file's access list, and a new key file
// is made with an access list of its own.

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <Ri3zed.h>

#include <memory>
#include <vector>

#include "failure.hpp"
#include "key_file_commands.hpp"
#include "key_file_system.hpp"
#include "keys/key_file.hpp"
#include "system_text.hpp"
#include "windows_file.hpp"

namespace ri3zed::cli {
namespace {

// Memory that the security functions allocate.
struct LocalMemory {
    void* memory = nullptr;
    LocalMemory() = default;
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;
    ~LocalMemory() {
        if (memory != nullptr) LocalFree(memory);
    }
};

// Accounts whose access to a file says nothing about its sharing: its owner
// through OWNER RIGHTS, and the system and the administrators, who may take
// any file over anyway, as root may on POSIX.
bool is_owner_or_system(PSID sid, PSID owner) {
    if (owner != nullptr && EqualSid(sid, owner)) return true;
    for (const WELL_KNOWN_SID_TYPE type :
         {WinLocalSystemSid, WinBuiltinAdministratorsSid, WinCreatorOwnerRightsSid}) {
        alignas(SID) unsigned char known[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof known;
        if (CreateWellKnownSid(type, nullptr, known, &size) && EqualSid(sid, known)) return true;
    }
    return false;
}

// "DOMAIN\Name", "Name", or the SID's text for an account the system cannot
// name.
std::string account_name(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use{};
    if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
        const std::string account = utf8_text(name);
        return domain_size == 0 || domain[0] == L'\0' ? account
                                                      : utf8_text(domain) + "\\" + account;
    }
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "an unknown account";
    const std::string account = utf8_text(text);
    LocalFree(text);
    return account;
}

// The accounts, each once, as "A, B, C".
class AccountList {
public:
    void add(const std::string& account) {
        for (const std::string& listed : accounts_) {
            if (listed == account) return;
        }
        accounts_.push_back(account);
    }
    std::string text() const {
        std::string joined;
        for (const std::string& account : accounts_) {
            if (!joined.empty()) joined += ", ";
            joined += account;
        }
        return joined;
    }

private:
    std::vector<std::string> accounts_;
};

// Who may read the data, and who may change it or the access list that
// guards it.
constexpr ACCESS_MASK read_rights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
constexpr ACCESS_MASK write_rights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;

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

std::string library_key_file_path() {
    // DesEnc is compiled into this program, so the folder is ri3zed.exe's.
    auto path = std::make_unique<KeyFilePath>();
    if (!locate_key_file(reinterpret_cast<const void*>(&DesEnc), *path)) {
        fail("cannot tell where the library's key file is");
    }
    return utf8_text(path->text);
}

bool key_file_variable_set() {
    auto value = std::make_unique<KeyFilePath>();
    return path_from_variable(system_text(key_file_variable).c_str(), value->text,
                              max_key_file_path) != VariableStatus::unset;
}

void use_key_file_for_run(const std::string& path) {
    if (!SetEnvironmentVariableW(system_text(key_file_variable).c_str(),
                                 system_text(path).c_str())) {
        fail("cannot set " + std::string(key_file_variable));
    }
}

KeyFileSharing key_file_sharing(const std::string& path, const std::string& name) {
    const OwnedHandle file(CreateFileW(system_text(path).c_str(), READ_CONTROL, share_all, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
    if (!file) fail_system(name, "cannot read its permissions", static_cast<int>(GetLastError()));
    PSID owner = nullptr;
    PACL access_list = nullptr;
    LocalMemory descriptor;
    const DWORD error = GetSecurityInfo(file.get(), SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &owner, nullptr, &access_list, nullptr, &descriptor.memory);
    if (error != ERROR_SUCCESS) {
        fail_system(name, "cannot read its permissions", static_cast<int>(error));
    }
    // No access list at all lets everyone do everything.
    if (access_list == nullptr) return {"everyone (it has no access list)", "everyone"};

    AccountList readers;
    AccountList writers;
    for (DWORD index = 0; index < access_list->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(access_list, index, &entry)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Entries that only pass on to files made inside a folder grant
        // nothing on the file itself. Deny entries are not weighed: an entry
        // that grants access counts even where one before it takes it away.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = &allowed->SidStart;
        if (is_owner_or_system(sid, owner)) continue;
        if ((allowed->Mask & read_rights) != 0) readers.add(account_name(sid));
        if ((allowed->Mask & write_rights) != 0) writers.add(account_name(sid));
    }
    return {readers.text(), writers.text()};
}

std::string owner_only_remedy(const std::string& name) {
    return "icacls \"" + name + "\" /inheritance:r /grant:r %USERNAME%:F, and /remove any other";
}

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
