#pragma once

// What the ri3zed.exe tests need of Windows: running the command with its
// standard streams on pipes, scratch folders, files by wide-character name,
// and a file's owner and access list. Bytes travel in std::string; names are
// UTF-16, as Windows takes them.

#include <windows.h>

#include <string>
#include <vector>

namespace ri3zed::windows_command_test {

std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& text);

// The Windows path of a POSIX path under Wine (wine_get_dos_file_name); the
// path itself elsewhere.
std::wstring windows_path(const std::wstring& path);

// The ri3zed.exe under test: the build copies it beside this program.
std::wstring built_command();

// A fresh folder of this run's own under the user's temporary folder, with a
// trailing backslash; remove_scratch_folders() removes them all at the end.
std::wstring make_folder(const std::wstring& name);
void remove_scratch_folders();

bool write_file(const std::wstring& path, const std::string& bytes);
// The file's bytes; ok is false when it cannot be read (or does not exist).
struct FileContents {
    bool ok = false;
    std::string bytes;
};
FileContents read_file(const std::wstring& path);
bool file_exists(const std::wstring& path);
// The names in folder (not "." and ".."), sorted.
std::vector<std::wstring> folder_entries(const std::wstring& folder);

struct CommandResult {
    DWORD status = static_cast<DWORD>(-1);  // exit code
    std::string out;                        // standard output
    std::string err;                        // standard error
};

// Runs program with arguments (quoted for the C library's parser), input on
// a pipe at standard input and both output streams collected through pipes.
// With output_file, standard output is that handle instead of a pipe.
CommandResult run_program(const std::wstring& program, const std::vector<std::wstring>& arguments,
                          const std::string& input = {}, HANDLE output_file = nullptr);
CommandResult run_ri3zed(const std::vector<std::wstring>& arguments, const std::string& input = {});

// A run of ri3zed.exe left going, its standard input a pipe this side
// writes; the process is ended by terminate() or when the pipe is closed.
class RunningCommand {
public:
    RunningCommand(const std::wstring& program, const std::vector<std::wstring>& arguments);
    ~RunningCommand();
    RunningCommand(const RunningCommand&) = delete;
    RunningCommand& operator=(const RunningCommand&) = delete;

    explicit operator bool() const noexcept { return process_ != nullptr; }
    // Writes bytes to its standard input; returns once the command has read
    // all but what the pipe holds.
    bool feed(const std::string& bytes);
    // Ends the process as Task Manager would, and waits for it to be gone.
    void terminate();

private:
    HANDLE process_ = nullptr;
    HANDLE input_ = nullptr;
};

// The current user's SID and the well-known SIDs the tests name, as text
// ("S-1-5-18").
std::wstring current_user_sid();
inline constexpr wchar_t local_system_sid[] = L"S-1-5-18";
inline constexpr wchar_t everyone_sid[] = L"S-1-1-0";

// The owner of a file and the entries of its access list that grant access,
// as the system reports them.
struct AllowedEntry {
    std::wstring sid;
    ACCESS_MASK mask = 0;
};
struct FileSecurity {
    bool read = false;
    bool has_access_list = false;
    std::wstring owner;
    std::vector<AllowedEntry> allowed;
};
FileSecurity file_security(const std::wstring& path);

// Replaces the file's access list with one that grants the current user
// everything and Everyone the given rights.
bool share_with_everyone(const std::wstring& path, ACCESS_MASK rights);

}  // namespace ri3zed::windows_command_test
