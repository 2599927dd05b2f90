// Who else may use a key file on Windows, for keys check, read from the
// access lists of the file and of the folders on its way; and the git work
// tree a new key file lies in, for keys new.

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "failure.hpp"
#include "platform/system.hpp"
#include "platform/windows/handles.hpp"

namespace ri3zed::cli {
namespace {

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

// Calls grant(sid, rights) for each entry of access_list (which may be null)
// that grants rights on the object itself. Entries that only pass on to what
// is made inside a folder grant nothing on the folder itself. Deny entries are
// not weighed: an entry that grants access counts even where one before it
// takes it away.
template <typename Grant>
void for_each_grant(PACL access_list, Grant grant) {
    for (DWORD index = 0; access_list != nullptr && index < access_list->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(access_list, index, &entry)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        grant(static_cast<PSID>(&allowed->SidStart), allowed->Mask);
    }
}

// Who may read the data, and who may change it or the access list that
// guards it.
constexpr ACCESS_MASK read_rights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
constexpr ACCESS_MASK write_rights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;

// A folder's owner and access list; false with the error in error when they
// cannot be read.
struct Security {
    PSID owner = nullptr;
    PACL access_list = nullptr;
    LocalMemory descriptor;
    DWORD error = ERROR_SUCCESS;
};

bool read_folder_security(const std::wstring& folder, Security& security) {
    const OwnedHandle handle(CreateFileW(folder.c_str(), READ_CONTROL, share_all, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
        security.error = GetLastError();
        return false;
    }
    security.error = GetSecurityInfo(
        handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &security.owner, nullptr, &security.access_list, nullptr, &security.descriptor.memory);
    return security.error == ERROR_SUCCESS;
}

// Rights on a folder by which an account may replace what it holds: delete or
// rename an entry (FILE_DELETE_CHILD), move the folder itself away (DELETE), or
// give itself either (WRITE_DAC, WRITE_OWNER, GENERIC_ALL).
constexpr ACCESS_MASK folder_replace_rights =
    FILE_DELETE_CHILD | DELETE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;
// Rights by which it may only add entries, beside the key file.
constexpr ACCESS_MASK folder_add_rights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | GENERIC_WRITE;

// TrustedInstaller, the owner of Windows' own folders (C:\Program Files).
constexpr wchar_t trusted_installer_sid[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Accounts whose rights on a folder on the key file's way give no one else a
// hold on it: the key file's owner, the system and the administrators,
// TrustedInstaller, and CREATOR OWNER, which stands for whoever makes an entry.
bool is_trusted_for_folders(PSID sid, PSID file_owner) {
    if (is_owner_or_system(sid, file_owner)) return true;
    alignas(SID) unsigned char creator[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof creator;
    if (CreateWellKnownSid(WinCreatorOwnerSid, nullptr, creator, &size) && EqualSid(sid, creator)) {
        return true;
    }
    PSID installer = nullptr;
    if (!ConvertStringSidToSidW(trusted_installer_sid, &installer)) return false;
    const bool trusted = EqualSid(sid, installer) != 0;
    LocalFree(installer);
    return trusted;
}

// How long the root of path is: "C:\" or "\\server\share\"; 0 for neither.
std::size_t root_length(const std::wstring& path) {
    if (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) return 3;
    if (!path.starts_with(L"\\\\")) return 0;
    const std::size_t server_end = path.find(L'\\', 2);
    if (server_end == std::wstring::npos) return path.size();
    const std::size_t share_end = path.find(L'\\', server_end + 1);
    return share_end == std::wstring::npos ? path.size() : share_end + 1;
}

void add_once(std::vector<std::wstring>& folders, const std::wstring& folder) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        folders.push_back(folder);
    }
}

// The folder that holds the file at the full path file_path (into holding as
// well), and every folder above it up to the root (into all).
void add_folders_of(const std::wstring& file_path, std::vector<std::wstring>& all,
                    std::vector<std::wstring>& holding) {
    const std::size_t root = root_length(file_path);
    std::wstring rest = file_path;
    for (bool first = true;; first = false) {
        const std::size_t slash = rest.find_last_of(L"\\/");
        if (slash == std::wstring::npos) return;
        const std::wstring folder = slash < root ? rest.substr(0, root) : rest.substr(0, slash);
        add_once(all, folder);
        if (first) add_once(holding, folder);
        if (folder.size() <= root) return;
        rest = folder;
    }
}

// Sets path to the full path of the file that file is open on, through
// links and junctions; false, with GetLastError() telling why, when the
// system cannot tell.
bool read_final_path(HANDLE file, std::wstring& path) {
    path.assign(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(
        file, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= path.size()) return false;
    path.resize(length);
    // "\\?\C:\..." or "\\?\UNC\server\share\...", as paths are written elsewhere.
    if (path.starts_with(L"\\\\?\\UNC\\")) {
        path.replace(0, 8, L"\\\\");
    } else if (path.starts_with(L"\\\\?\\")) {
        path.erase(0, 4);
    }
    return true;
}

}  // namespace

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
    for_each_grant(access_list, [&](PSID sid, ACCESS_MASK rights) {
        if (is_owner_or_system(sid, owner)) return;
        if ((rights & read_rights) != 0) readers.add(account_name(sid));
        if ((rights & write_rights) != 0) writers.add(account_name(sid));
    });
    return {readers.text(), writers.text()};
}

// The folders are those of the name as given and those of the file it leads
// to, through links and junctions; each is read from its own access list, as
// the file's is. Deny entries are not weighed here either.
std::vector<FolderSharing> key_file_folder_sharing(const std::string& path,
                                                   const std::string& name) {
    const SystemText wide_path = system_text(path);
    const OwnedHandle file(CreateFileW(wide_path.c_str(), READ_CONTROL, share_all, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
    if (!file) fail_system(name, "cannot read its permissions", static_cast<int>(GetLastError()));
    PSID file_owner = nullptr;
    LocalMemory file_descriptor;
    if (const DWORD error =
            GetSecurityInfo(file.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &file_owner,
                            nullptr, nullptr, nullptr, &file_descriptor.memory);
        error != ERROR_SUCCESS) {
        fail_system(name, "cannot read its permissions", static_cast<int>(error));
    }

    std::vector<std::wstring> folders;
    std::vector<std::wstring> holding;
    std::wstring full(32768, L'\0');
    const DWORD length =
        GetFullPathNameW(wide_path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) {
        fail_system(name, "cannot read its folders", static_cast<int>(GetLastError()));
    }
    add_folders_of(full.substr(0, length), folders, holding);
    std::wstring final_path;
    if (!read_final_path(file.get(), final_path)) {
        fail_system(name, "cannot read its folders", static_cast<int>(GetLastError()));
    }
    add_folders_of(final_path, folders, holding);

    std::vector<FolderSharing> shared;
    for (const std::wstring& folder : folders) {
        const std::string folder_name = shown(utf8_text(folder), "a folder on its way");
        Security security;
        if (!read_folder_security(folder, security)) {
            fail_system(name, ("cannot read the permissions of its folder " + folder_name).c_str(),
                        static_cast<int>(security.error));
        }
        AccountList replacers;
        AccountList adders;
        if (security.access_list == nullptr) replacers.add("everyone (it has no access list)");
        for_each_grant(security.access_list, [&](PSID sid, ACCESS_MASK rights) {
            if (is_trusted_for_folders(sid, file_owner)) return;
            if ((rights & folder_replace_rights) != 0) {
                replacers.add(account_name(sid));
            } else if ((rights & folder_add_rights) != 0) {
                adders.add(account_name(sid));
            }
        });
        // Its owner may always change the folder's access list.
        std::string what;
        if (security.owner != nullptr && !is_trusted_for_folders(security.owner, file_owner)) {
            what = "belongs to " + account_name(security.owner);
        }
        if (!replacers.text().empty()) {
            what += (what.empty() ? "lets " : " and lets ") + replacers.text() +
                    " replace what it holds";
        }
        std::string adding;
        if (!adders.text().empty() &&
            std::find(holding.begin(), holding.end(), folder) != holding.end()) {
            adding = "lets " + adders.text() + " add files to it";
        }
        if (what.empty() && adding.empty()) continue;
        shared.push_back({folder_name, what, adding});
    }
    return shared;
}

std::string owner_only_remedy(const std::string& name) {
    return "icacls \"" + name + "\" /inheritance:r /grant:r %USERNAME%:F, and /remove any other";
}

std::string git_work_tree_holding(const std::string& path) {
    // Where the file really is: a link or junction on the way may lead into
    // a work tree or out of one.
    const OwnedHandle file(CreateFileW(system_text(path).c_str(), FILE_READ_ATTRIBUTES, share_all,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
    std::wstring final_path;
    if (!file || !read_final_path(file.get(), final_path)) return {};
    std::vector<std::wstring> folders;
    std::vector<std::wstring> holding;
    add_folders_of(final_path, folders, holding);
    for (const std::wstring& folder : folders) {
        // A root ("C:\", "\\server\share\") ends in its separator already.
        const std::wstring git =
            folder + (is_folder_separator(folder.back()) ? L".git" : L"\\.git");
        if (GetFileAttributesW(git.c_str()) != INVALID_FILE_ATTRIBUTES) return utf8_text(folder);
    }
    return {};
}

}  // namespace ri3zed::cli
