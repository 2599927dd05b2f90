// The command's platform seam on Windows.

#include <aclapi.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <windows.h>

// After windows.h, which defines what it needs: the C library's copies of
// the command line, _acmdln and _wcmdln.
#include <corecrt_startup.h>

#include <Ri3zed.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "failure.hpp"
#include "platform/system.hpp"
#include "platform/temporary_name.hpp"

namespace ri3zed::cli {

// ---------------------------------------------------------------------------
// Handles and the memory the system allocates

namespace {

// A handle closed when it goes out of scope.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) noexcept : handle_(handle) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    HANDLE get() const noexcept { return handle_; }
    HANDLE release() noexcept {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }
    explicit operator bool() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
    void reset() noexcept {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Read, write and delete sharing, as a POSIX open has: an editor or the
// command's own input holding a file open does not keep it from being read,
// checked or replaced.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

FileIdentity identity_of(HANDLE handle) noexcept {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        GetFileType(handle) != FILE_TYPE_DISK) {
        return {};
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) {
        // Wine's handle for a descriptor that a POSIX shell redirected.
        FileIdentity unidentified;
        unidentified.unidentified_file = true;
        return unidentified;
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return {true, information.dwVolumeSerialNumber,
            (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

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

}  // namespace

// ---------------------------------------------------------------------------
// Text: UTF-16

// Text the conversion cannot represent (invalid UTF-8, a lone surrogate)
// becomes U+FFFD rather than failing: a name that cannot be converted cannot
// name a file either, and the system says so when it is opened.
SystemText system_text(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int size = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (needed <= 0) return {};
    SystemText wide(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), needed);
    return wide;
}

std::string utf8_text(std::basic_string_view<PathChar> text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int size = static_cast<int>(text.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), needed, nullptr, nullptr);
    return narrow;
}

// FormatMessageW's text, without the full stop and line end that Windows
// puts after it.
std::string system_error_text(int error_number) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error_number), 0, reinterpret_cast<wchar_t*>(&text), 0,
        nullptr);
    std::string message;
    if (length > 0 && text != nullptr) message = utf8_text(std::wstring_view(text, length));
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) message = "system error " + std::to_string(error_number);
    return message;
}

// ---------------------------------------------------------------------------
// The standard streams

namespace {

constexpr DWORD standard_handles[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

bool was_closed[3] = {};

bool is_console(HANDLE handle) noexcept {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

}  // namespace

void secure_standard_streams() noexcept {
    for (int stream = 0; stream < 3; ++stream) {
        const HANDLE handle = GetStdHandle(standard_handles[stream]);
        was_closed[stream] = handle == nullptr || handle == INVALID_HANDLE_VALUE;
    }
    // The transforms read and write through the handles themselves; the C
    // library's streams carry the reports and messages, which then end in
    // "\n" as they do on POSIX (a console starts a new line at it too).
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

bool standard_stream_was_closed(int stream) noexcept {
    return stream >= 0 && stream < 3 && was_closed[stream];
}

void print_text(std::FILE* stream, std::string_view text) {
    const HANDLE handle = stream == stdout   ? GetStdHandle(STD_OUTPUT_HANDLE)
                          : stream == stderr ? GetStdHandle(STD_ERROR_HANDLE)
                                             : nullptr;
    if (!is_console(handle) || text.size() > INT_MAX) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    // What the stream holds goes first, so that the order stays as written.
    std::fflush(stream);
    const SystemText wide = system_text(text);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

bool standard_error_is_terminal() noexcept { return is_console(GetStdHandle(STD_ERROR_HANDLE)); }

// A console may not understand terminal escapes (only Windows 10's does, and
// only when asked), so the line is cleared with spaces: wider than any
// progress line.
const char clear_terminal_line[] = "\r                                        \r";

// No signal stops the command for a pipe that no one reads: the write fails,
// and the run ends as on any error, with the progress line cleared.
void set_progress_line_open(bool) noexcept {}

// ---------------------------------------------------------------------------
// The environment and random bytes

bool set_environment_variable(const char* name, const std::string& value) {
    return SetEnvironmentVariableW(system_text(name).c_str(), system_text(value).c_str()) != 0;
}

bool system_random_bytes(unsigned char* bytes, std::size_t size) noexcept {
    // The system's generator never waits.
    return fill_random(bytes, size);
}

bool fill_random(unsigned char* bytes, std::size_t size) noexcept {
    // It takes a ULONG count: more goes in pieces.
    while (size > 0) {
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, ULONG_MAX));
        if (!BCRYPT_SUCCESS(
                BCryptGenRandom(nullptr, bytes, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            return false;
        }
        bytes += piece;
        size -= piece;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Processors

unsigned usable_processor_count() noexcept {
    // The mask covers the processor group the process runs in, which is all
    // of them on a machine of up to 64 processors.
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
        process_mask != 0) {
        unsigned count = 0;
        for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
        return count;
    }
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return system.dwNumberOfProcessors > 0 ? system.dwNumberOfProcessors : 1;
}

// ---------------------------------------------------------------------------
// The input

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

// ---------------------------------------------------------------------------
// The output
//
// The new file is made beside the destination under a temporary name,
// ".NAME.ri3zed-XXXXXX", and marked for deletion as soon as it exists: until
// commit() takes the mark off, closing the file removes it, and the system
// closes it however the command ends (an error, Ctrl+C, the console closing,
// the process being killed), so nothing is left behind. commit() flushes it,
// takes the mark off and moves it over the destination with MoveFileExW
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH); a failed move marks it
// again. A console control handler waits for those steps, and for the making
// and marking, so the process never ends while the file has a name and no
// mark.
//
// The replacement gets the old file's access list and its hidden, system and
// not-indexed attributes; its owner is this user. A file this user may not
// open for writing (read-only, or denied by its access list) is refused, as
// the shell's > refuses it. Through a symbolic link or junction the file it
// leads to is replaced; a link that leads nowhere is itself replaced.

namespace {

// Taken by the steps that must not be cut short; the control handler takes
// it too and never gives it back, so the process ends before or after them.
constinit SRWLOCK commit_lock = SRWLOCK_INIT;

BOOL WINAPI wait_for_commit(DWORD) {
    AcquireSRWLockExclusive(&commit_lock);
    return FALSE;  // the next handler, the system's own, ends the process
}

class CommitSteps {
public:
    CommitSteps() noexcept { AcquireSRWLockExclusive(&commit_lock); }
    ~CommitSteps() { ReleaseSRWLockExclusive(&commit_lock); }
    CommitSteps(const CommitSteps&) = delete;
    CommitSteps& operator=(const CommitSteps&) = delete;
};

void install_control_handler() noexcept {
    static const bool installed = SetConsoleCtrlHandler(wait_for_commit, TRUE) != 0;
    static_cast<void>(installed);
}

bool mark_for_deletion(HANDLE file, bool marked) noexcept {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = marked ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// Where the file name starts in path: after the last separator or drive.
std::size_t file_name_start(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"\\/:");
    return separator == std::wstring::npos ? 0 : separator + 1;
}

// The path of the file that file is open on, symbolic links and junctions
// resolved; path itself when the system cannot tell.
std::wstring final_path(HANDLE file, const std::wstring& path) {
    std::wstring resolved(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length =
            GetFinalPathNameByHandleW(file, resolved.data(), static_cast<DWORD>(resolved.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return path;
        if (length < resolved.size()) {
            resolved.resize(length);
            return resolved;
        }
        resolved.assign(length, L'\0');
    }
    return path;
}

// The old file's access list and the attributes the replacement keeps.
struct KeptPermissions {
    LocalMemory descriptor;  // holds dacl
    PACL dacl = nullptr;
    bool protected_dacl = false;
    DWORD attributes = 0;
};

constexpr DWORD kept_attributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

// The handle the output is written through and, when replacing a file, the
// file it replaces and the temporary name the new file has beside it until
// it is put in place.
struct OutputFile::System {
    explicit System(const std::string& name) : name(name) {}
    ~System() { release(); }
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    void open(const std::string& path);
    void create_replacement(const std::wstring& path, bool exists);
    void read_permissions(const std::wstring& path, KeptPermissions& kept);
    void write(const void* data, std::size_t size);
    void commit();
    void release() noexcept;

    const std::string& name;
    HANDLE file = INVALID_HANDLE_VALUE;
    bool owned = false;
    bool replacing = false;
    std::wstring target;
    std::wstring temporary;
};

OutputFile::OutputFile(const std::string& path) {
    const bool standard = path.empty() || path == "-";
    name_ = standard ? "standard output" : shown(path, "the -o path");
    system_ = std::make_unique<System>(name_);
    if (standard) {
        system_->file = GetStdHandle(STD_OUTPUT_HANDLE);
        return;
    }
    system_->open(path);
}

OutputFile::~OutputFile() = default;

void OutputFile::write(const void* data, std::size_t size) { system_->write(data, size); }

void OutputFile::commit() { system_->commit(); }

bool OutputFile::writes_directly() const noexcept { return !system_->replacing; }

FileIdentity OutputFile::identity() const noexcept { return identity_of(system_->file); }

void OutputFile::System::open(const std::string& path) {
    const SystemText wide_path = system_text(path);
    // Opening for writing without creating or truncating asks the system
    // whether this user may write the file, as the shell's > would, and tells
    // a file from a device, pipe or console.
    OwnedHandle existing(CreateFileW(wide_path.c_str(), GENERIC_WRITE, share_all, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!existing) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return create_replacement(wide_path, false);
        }
        const DWORD attributes = GetFileAttributesW(wide_path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            fail(name + ": output is a directory");
        }
        if (error == ERROR_ACCESS_DENIED) {
            fail_system(name, "output is not writable", static_cast<int>(error));
        }
        fail_system(name, "cannot open output", static_cast<int>(error));
    }
    // The read-only attribute of the file (behind any link) is what the
    // shell's > trips over; an open under Wine run as root would not.
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(existing.get(), &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        fail_system(name, "output is not writable", ERROR_ACCESS_DENIED);
    }
    if (GetFileType(existing.get()) != FILE_TYPE_DISK) {
        // A device (NUL, a serial port), a pipe or a console is written.
        file = existing.release();
        owned = true;
        return;
    }
    const FileIdentity identity = identity_of(existing.get());
    for (const DWORD standard : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = GetStdHandle(standard);
        if (same_regular_file(identity, identity_of(handle))) {
            // Where the shell's own redirect puts it: the handle shares the
            // redirect's file position.
            file = handle;
            return;
        }
    }
    // Standard output may be this very file, to be appended to (`-o X >> X`
    // from a POSIX shell under Wine): replacing it would lose what it holds.
    if (may_be_same_file(identity, identity_of(GetStdHandle(STD_OUTPUT_HANDLE)))) {
        fail(name +
             ": standard output is a file that the system cannot identify, so it may be this "
             "one, which would be replaced rather than appended to; leave out -o to write to "
             "standard output, or redirect standard output elsewhere");
    }
    const DWORD attributes = GetFileAttributesW(wide_path.c_str());
    const bool through_link =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const std::wstring resolved =
        through_link ? final_path(existing.get(), wide_path) : std::wstring(wide_path);
    existing.reset();
    create_replacement(resolved, true);
}

void OutputFile::System::read_permissions(const std::wstring& path, KeptPermissions& kept) {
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

void OutputFile::System::create_replacement(const std::wstring& path, bool exists) {
    target = path;
    KeptPermissions kept;
    if (exists) read_permissions(target, kept);
    const std::size_t name_start = file_name_start(target);
    const std::wstring folder = target.substr(0, name_start);
    const std::wstring file_name = target.substr(name_start);

    install_control_handler();
    const CommitSteps steps;
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
        temporary = folder + temporary_name(file_name, 255);
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE | WRITE_DAC, share_all,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | kept.attributes, nullptr);
        error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        if (error == ERROR_ALREADY_EXISTS) error = ERROR_FILE_EXISTS;
    }
    if (error != ERROR_SUCCESS) {
        file = INVALID_HANDLE_VALUE;
        temporary.clear();
        fail_system(name, "cannot create the output in its folder", static_cast<int>(error));
    }
    owned = true;
    replacing = true;
    if (!mark_for_deletion(file, true)) {
        error = GetLastError();
        release();
        fail_system(name, "cannot create the output in its folder", static_cast<int>(error));
    }
    if (exists) {
        const SECURITY_INFORMATION what =
            DACL_SECURITY_INFORMATION |
            (kept.protected_dacl ? PROTECTED_DACL_SECURITY_INFORMATION
                                 : UNPROTECTED_DACL_SECURITY_INFORMATION);
        error = SetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, kept.dacl, nullptr);
        if (error != ERROR_SUCCESS) {
            fail_system(name, "cannot set the output's permissions", static_cast<int>(error));
        }
    }
}

void OutputFile::System::write(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD put = 0;
        if (!WriteFile(file, bytes, piece, &put, nullptr)) {
            fail_system(name, "cannot write output", static_cast<int>(GetLastError()));
        }
        bytes += put;
        size -= put;
    }
}

void OutputFile::System::commit() {
    if (!owned) return;
    if (!replacing) {
        const bool closed = CloseHandle(file) != 0;
        file = INVALID_HANDLE_VALUE;
        owned = false;
        if (!closed) fail_system(name, "cannot write output", static_cast<int>(GetLastError()));
        return;
    }
    if (!FlushFileBuffers(file)) {
        fail_system(name, "cannot write output", static_cast<int>(GetLastError()));
    }
    const CommitSteps steps;
    if (!mark_for_deletion(file, false)) {
        fail_system(name, "cannot put the output in place", static_cast<int>(GetLastError()));
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        mark_for_deletion(file, true);
        release();
        fail_system(name, "cannot put the output in place", static_cast<int>(error));
    }
    temporary.clear();
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    owned = false;
}

void OutputFile::System::release() noexcept {
    if (owned) CloseHandle(file);
    owned = false;
    file = INVALID_HANDLE_VALUE;
    // Closing removed a file still marked for deletion; this catches one
    // whose mark could not be set again.
    if (!temporary.empty()) DeleteFileW(temporary.c_str());
    temporary.clear();
}

// ---------------------------------------------------------------------------
// Key files
//
// The library is linked into ri3zed.exe, so the key file beside the library
// is the one beside ri3zed.exe. Sharing is read from the file's access list,
// and a new key file is made with an access list of its own.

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

// The current user's account, read from the process's token.
struct CurrentUser {
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
    PSID sid() const { return reinterpret_cast<const TOKEN_USER*>(buffer)->User.Sid; }
};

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
    DWORD length =
        GetFullPathNameW(wide_path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) {
        fail_system(name, "cannot read its folders", static_cast<int>(GetLastError()));
    }
    add_folders_of(full.substr(0, length), folders, holding);
    length = GetFinalPathNameByHandleW(file.get(), full.data(), static_cast<DWORD>(full.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= full.size()) {
        fail_system(name, "cannot read its folders", static_cast<int>(GetLastError()));
    }
    // "\\?\C:\..." or "\\?\UNC\server\share\...", as paths are written elsewhere.
    std::wstring final_path = full.substr(0, length);
    if (final_path.starts_with(L"\\\\?\\UNC\\")) {
        final_path = L"\\\\" + final_path.substr(8);
    } else if (final_path.starts_with(L"\\\\?\\")) {
        final_path = final_path.substr(4);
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

// ---------------------------------------------------------------------------
// wmain: the arguments as Windows gives them, UTF-16, whatever the ANSI code
// page, turned into the UTF-8 that the rest of the command works in.

namespace {

// Other processes read the command line from this process's own copy (Task
// Manager, wmic), as they read argv on POSIX. When an argument may be a key
// (by the rule that keeps keys out of messages), that copy, its ANSI twin and
// the C library's copies are wiped once the arguments are in UTF-8, where
// --key's digits are wiped in turn once decoded.
void wipe_text(wchar_t* text) {
    if (text != nullptr) ri3zed::wipe(text, std::wcslen(text) * sizeof(wchar_t));
}
void wipe_text(char* text) {
    if (text != nullptr) ri3zed::wipe(text, std::strlen(text));
}

void wipe_command_line(int argc, wchar_t** argv) {
    for (int i = 0; i < argc; ++i) wipe_text(argv[i]);
    wipe_text(GetCommandLineW());
    wipe_text(GetCommandLineA());
    wipe_text(_wcmdln);
    wipe_text(_acmdln);
}

}  // namespace

int wmain(int argc, wchar_t** wide_argv) {
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    bool may_hold_key = false;
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(ri3zed::cli::utf8_text(wide_argv[i]));
        may_hold_key = may_hold_key || ri3zed::cli::looks_like_key(arguments.back());
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (may_hold_key) wipe_command_line(argc, wide_argv);

    const int status = ri3zed::cli::run_command(argc, argv.data());
    for (std::string& argument : arguments) ri3zed::wipe(argument.data(), argument.size());
    return status;
}
