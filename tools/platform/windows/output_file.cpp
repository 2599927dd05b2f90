// The output on Windows: standard output, a device, pipe or console written
// as it is, or a new file put in place of -o when the run succeeds.

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

#include "failure.hpp"
#include "platform/system.hpp"
#include "platform/temporary_name.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/kept_permissions.hpp"

namespace ri3zed::cli {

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

void OutputFile::System::create_replacement(const std::wstring& path, bool exists) {
    target = path;
    KeptPermissions kept;
    if (exists) read_permissions(target, kept, name);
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
    if (exists) keep_permissions(file, kept, name);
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

}  // namespace ri3zed::cli
