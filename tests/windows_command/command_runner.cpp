/*
 * Starts child programs with redirected standard streams and gives tests the scratch files,
 * UTF-8/UTF-16 conversions and access lists they check results against. run_program builds a
 * quoted command line, starts the child on pipes, feeds and drains those pipes at the same time,
 * and returns the exit code with the collected output; RunningCommand instead leaves the child
 * waiting on its input. Both rest on one rule: after the start, this process closes its copies of
 * the child's pipe ends, or end of file and broken pipes would go unnoticed. Folder paths carry a
 * trailing backslash throughout, because names are appended to them directly. Scratch folders
 * share one root per process, so remove_scratch_folders must come last.
 */
#include "command_runner.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <thread>

namespace ri3zed::windows_command_test {
namespace {

std::wstring folder_of(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring this_program_folder() {
    // 32768 characters is about the longest path Windows allows; the returned length then cuts the
    // buffer back to the real path.
    std::wstring path(32768, L'\0');
    const DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(size);
    return folder_of(path);
}

std::wstring scratch_root() {
    // The static initialiser creates the folder on the first call only. Once remove_tree has
    // deleted it, later calls still return the path but do not make it again, so make_folder would
    // then fail. The process id keeps test programs running side by side out of each other's
    // files.
    static const std::wstring root = [] {
        wchar_t temp[MAX_PATH + 1];
        const DWORD size = GetTempPathW(MAX_PATH + 1, temp);
        std::wstring path = std::wstring(temp, size) + L"ri3zed-command-test-" +
                            std::to_wstring(GetCurrentProcessId()) + L"\\";
        CreateDirectoryW(path.c_str(), nullptr);
        return path;
    }();
    return root;
}

void remove_tree(const std::wstring& folder) {
    // folder_entries returns a finished list with its search handle already closed, so deleting
    // here neither disturbs the listing nor leaves the folder held open.
    for (const std::wstring& name : folder_entries(folder)) {
        const std::wstring path = folder + name;
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            remove_tree(path + L"\\");
        } else {
            // DeleteFileW refuses a read-only file, and the tests create one, so the attribute is
            // cleared first.
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        }
    }
    RemoveDirectoryW(folder.c_str());
}

// One argument as the C library's parser splits a command line: quoted when
// it holds white space or quotes, backslashes doubled before a quote.
std::wstring quoted(const std::wstring& argument) {
    // An empty argument must go on to the quoting below and become a pair of quotes; returned
    // bare, it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal to the parser unless a quote follows. With one backslash before
        // a quote, 2 * 1 + 1 = 3 are written: two stand for the backslash and the third escapes
        // the quote. Before another character the count is written unchanged.
        text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(2 * backslashes, L'\\');
    return text + L"\"";
}

std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    std::wstring line = quoted(program);
    for (const std::wstring& argument : arguments) line += L" " + quoted(argument);
    return line;
}

// A pipe whose child end is inherited and whose own end is not.
struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    bool open(bool child_reads) {
        // CreatePipe gives both ends the same inheritance, so both start inheritable and this
        // side's end is switched back. If the child inherited the write end of its own input, it
        // would never see end of file there.
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        if (!CreatePipe(&read, &write, &inherited, 0)) return false;
        return SetHandleInformation(child_reads ? write : read, HANDLE_FLAG_INHERIT, 0) != 0;
    }
};

// Clearing the handle makes a second call harmless, which try_run_program relies on for out.write.
// INVALID_HANDLE_VALUE is accepted too, since that is what a failed CreateFileW returns.
void close_handle(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
}

std::string read_all(HANDLE pipe) {
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    // On a pipe, ReadFile fails once the last write handle is closed, and on a file it succeeds
    // with zero bytes at the end; either one ends the loop. A write end still open anywhere would
    // block it.
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    return bytes;
}

bool write_all(HANDLE handle, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        DWORD put = 0;
        // Pieces of at most 1 MiB keep the length within a DWORD. The loop advances by what was
        // actually written, so a short write is continued from where it stopped.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        if (!WriteFile(handle, bytes.data() + done, piece, &put, nullptr)) return false;
        done += put;
    }
    return true;
}

// Returns a process handle the caller must close, or null when nothing was started. The three
// stream handles must be inheritable and remain the caller's to close.
HANDLE start_process(const std::wstring& program, const std::vector<std::wstring>& arguments,
                     HANDLE input, HANDLE output, HANDLE error) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it needs this modifiable copy. The
    // program is named twice: as the file to run, and as the first word, which the child receives
    // as argv[0].
    std::wstring line = command_line(program, arguments);
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

// Frees the security descriptor on every way out of file_security.
struct LocalMemory {
    void* memory = nullptr;
    ~LocalMemory() {
        if (memory != nullptr) LocalFree(memory);
    }
};

std::wstring sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return {};
    std::wstring result = text;
    LocalFree(text);
    return result;
}

}  // namespace

std::wstring wide(const std::string& text) {
    // The conversion calls treat a length of zero as an error, so empty text is answered here.
    // Passing the length explicitly also means no terminator is counted and embedded NULs survive.
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    std::wstring result(
        static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0)),
        L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, result.data(),
                        static_cast<int>(result.size()));
    return result;
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    std::string result(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(), size,
                                                                    nullptr, 0, nullptr, nullptr)),
                       '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(),
                        static_cast<int>(result.size()), nullptr, nullptr);
    return result;
}

std::wstring windows_path(const std::wstring& path) {
    using Convert = wchar_t*(__cdecl*)(const char*);
    const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    // Only Wine exports this function, so on Windows the lookup gives null and the path is
    // returned unchanged. The converted string comes from the process heap and is therefore
    // released with HeapFree.
    wchar_t* converted = convert != nullptr ? convert(utf8(path).c_str()) : nullptr;
    if (converted == nullptr) return path;
    std::wstring text = converted;
    HeapFree(GetProcessHeap(), 0, converted);
    return text;
}

std::wstring built_command() { return this_program_folder() + L"ri3zed.exe"; }

std::wstring make_folder(const std::wstring& name) {
    std::wstring path = scratch_root() + name + L"\\";
    // Only the last level is created: a nested name such as "folder 4\below" needs its parent made
    // by an earlier call.
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

void remove_scratch_folders() { remove_tree(scratch_root()); }

bool write_file(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool written = write_all(file, bytes);
    // CloseHandle stands first so that the file is closed even when writing failed.
    return CloseHandle(file) && written;
}

FileContents read_file(const std::wstring& path) {
    // Sharing write access lets the open succeed while a test still holds a handle for appending
    // to the same file.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    FileContents contents{true, read_all(file)};
    CloseHandle(file);
    return contents;
}

// True for folders as well as files.
bool file_exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A missing folder gives an empty list, just as an empty one does.
std::vector<std::wstring> folder_entries(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // The search order depends on the file system; sorting lets tests compare whole lists with ==.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// One try at run_program: false when the program could not be started at
// all (no pipes, or no process), with nothing run.
bool try_run_program(const std::wstring& program, const std::vector<std::wstring>& arguments,
                     const std::string& input, HANDLE output_file, CommandResult& result) {
    Pipe in;
    Pipe out;
    Pipe err;
    if (!in.open(true) || !out.open(false) || !err.open(false)) return false;
    HANDLE child_output = out.write;
    if (output_file != nullptr) {
        // The duplicate is inheritable whether or not the caller's handle is, and the caller keeps
        // ownership of the original. Closing out.write afterwards leaves that pipe without a
        // writer, so reading it later ends at once and result.out stays empty.
        if (!DuplicateHandle(GetCurrentProcess(), output_file, GetCurrentProcess(), &child_output,
                             0, TRUE, DUPLICATE_SAME_ACCESS)) {
            return false;
        }
        close_handle(out.write);
    }
    HANDLE process = start_process(program, arguments, in.read, child_output, err.write);
    // The child holds its own copies now. These must be closed before any reading, or read_all
    // would wait forever on a write end still open in this process.
    close_handle(in.read);
    // Without output_file both names hold the same handle, which must be closed only once; with
    // it, out.write is already null and the duplicate is closed here.
    if (child_output != out.write) close_handle(child_output);
    close_handle(out.write);
    close_handle(err.write);
    if (process == nullptr) {
        close_handle(in.write);
        close_handle(out.read);
        close_handle(err.read);
        return false;
    }
    // Each stream on its own thread, so that no pipe fills while another waits.
    std::thread feeder([&] {
        // The result is ignored because a program may rightly exit without reading all its input,
        // for example on a usage error, which breaks the pipe.
        write_all(in.write, input);
        // Gives the child its end of file. Without it, a program that reads to the end would never
        // exit, and the reads below would never finish.
        close_handle(in.write);
    });
    std::thread error_reader([&] { result.err = read_all(err.read); });
    if (out.read != nullptr) result.out = read_all(out.read);
    feeder.join();
    error_reader.join();
    // A program can close its streams before it exits, so end of file alone does not mean that the
    // exit code is final.
    WaitForSingleObject(process, INFINITE);
    GetExitCodeProcess(process, &result.status);
    CloseHandle(process);
    close_handle(out.read);
    close_handle(err.read);
    return true;
}

}  // namespace

CommandResult run_program(const std::wstring& program, const std::vector<std::wstring>& arguments,
                          const std::string& input, HANDLE output_file) {
    // Under Wine on a loaded machine, creating a process or its pipes now and
    // then fails outright (seen once in a few runs of the whole suite); the
    // program then never ran, so it is started again, a few times at most.
    // A program that ran is never run twice.
    constexpr int attempts = 5;
    CommandResult result;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (try_run_program(program, arguments, input, output_file, result)) return result;
        Sleep(100);
    }
    // Reached after five failed starts, with result still at its defaults: status 4294967295,
    // which is -1 as a DWORD, and no output.
    return result;
}

CommandResult run_ri3zed(const std::vector<std::wstring>& arguments, const std::string& input) {
    return run_program(built_command(), arguments, input);
}

RunningCommand::RunningCommand(const std::wstring& program,
                               const std::vector<std::wstring>& arguments) {
    Pipe in;
    if (!in.open(true)) return;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    // Output goes to the null device because nobody reads it here; on an unread pipe the child
    // would block once the pipe filled.
    HANDLE null_device = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherited, OPEN_EXISTING, 0, nullptr);
    process_ = start_process(program, arguments, in.read, null_device, null_device);
    // With the child as the only reader, feed fails when the child is gone instead of blocking on
    // a full pipe.
    close_handle(in.read);
    close_handle(null_device);
    input_ = in.write;
}

RunningCommand::~RunningCommand() {
    // The input must be closed before the wait: a command still reading gets end of file and can
    // finish, whereas the other order would wait forever.
    close_handle(input_);
    if (process_ != nullptr) {
        WaitForSingleObject(process_, INFINITE);
        CloseHandle(process_);
    }
}

// Leaves the input open afterwards, so a command that reads to the end keeps waiting for more.
bool RunningCommand::feed(const std::string& bytes) { return write_all(input_, bytes); }

void RunningCommand::terminate() {
    if (process_ == nullptr) return;
    TerminateProcess(process_, 1);
    // TerminateProcess only starts the ending. Waiting lets the caller inspect the folder straight
    // away; the handle stays open for the destructor to close.
    WaitForSingleObject(process_, INFINITE);
}

std::wstring current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    // The system writes a TOKEN_USER and, behind it in the same buffer, the SID it points to,
    // hence the extra room and the alignment. The SID must be turned into text before the buffer
    // goes.
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    std::wstring sid;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
        sid = sid_text(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
    }
    CloseHandle(token);
    return sid;
}

FileSecurity file_security(const std::wstring& path) {
    FileSecurity security;
    PSID owner = nullptr;
    PACL access_list = nullptr;
    // owner and access_list point into this descriptor, so it has to outlive the loop below.
    LocalMemory descriptor;
    if (GetNamedSecurityInfoW(
            path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            &owner, nullptr, &access_list, nullptr, &descriptor.memory) != ERROR_SUCCESS) {
        return security;
    }
    security.read = true;
    security.owner = sid_text(owner);
    // A file without an access list is open to everyone, unlike one with an empty list, which
    // grants nothing; the flag keeps the two apart, as allowed is empty in both.
    security.has_access_list = access_list != nullptr;
    for (DWORD index = 0; access_list != nullptr && index < access_list->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(access_list, index, &entry)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Inherit-only entries apply to what a folder will hold, not to the object itself, so they
        // are passed over along with entries of other types.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        // The SID is stored inside the entry, beginning at SidStart, so the address of that field
        // is the SID's address.
        security.allowed.push_back({sid_text(&allowed->SidStart), allowed->Mask});
    }
    return security;
}

bool share_with_everyone(const std::wstring& path, ACCESS_MASK rights) {
    PSID user = nullptr;
    PSID everyone = nullptr;
    const std::wstring user_sid = current_user_sid();
    if (!ConvertStringSidToSidW(user_sid.c_str(), &user)) return false;
    if (!ConvertStringSidToSidW(everyone_sid, &everyone)) {
        LocalFree(user);
        return false;
    }
    // Zeroed entries carry no inheritance flags, so rights granted on a folder apply to that
    // folder and are not handed down to its files.
    EXPLICIT_ACCESSW entries[2] = {};
    entries[0].grfAccessPermissions = FILE_ALL_ACCESS;
    entries[0].grfAccessMode = SET_ACCESS;
    entries[0].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    // With TRUSTEE_IS_SID this field holds a SID pointer rather than a name, so both SIDs must
    // stay allocated until the list has been built.
    entries[0].Trustee.ptstrName = static_cast<LPWSTR>(user);
    entries[1].grfAccessPermissions = rights;
    entries[1].grfAccessMode = SET_ACCESS;
    entries[1].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[1].Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    PACL access_list = nullptr;
    // No old list is passed in, so the new one holds just these two entries.
    bool done = SetEntriesInAclW(2, entries, nullptr, &access_list) == ERROR_SUCCESS;
    std::wstring name = path;
    // The protected flag stops entries inherited from the parent folder being added to the two set
    // here; with them, others could keep rights the test did not grant.
    done = done &&
           SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, access_list, nullptr) == ERROR_SUCCESS;
    if (access_list != nullptr) LocalFree(access_list);
    LocalFree(user);
    LocalFree(everyone);
    return done;
}

}  // namespace ri3zed::windows_command_test
