#pragma once

// Everything the ri3zed command asks of the operating system, behind one
// interface, as the library has its own (src/platform/): text in the
// system's encoding and the system's words for an error, the standard
// streams, the environment, random bytes, the input and the output files,
// and what the key-file commands need to know of a file or make of one. The
// rest of the command is portable C++, includes this header alone of the
// seam, and never meets a platform type.
//
// Each platform has a folder, platform/posix/ and platform/windows/, of
// which the build takes one, with the files named at each section's head
// below, alike in both. The program's entry point, which hands the
// arguments to run_command() as UTF-8, is in process.cpp. A folder's headers
// are what its own files share, such as POSIX's signal handler (signals.cpp),
// which stands behind the output and the progress line.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace ri3zed::cli {

// ---------------------------------------------------------------------------
// Text: text.cpp

// The command keeps every path and message in UTF-8; the system's file
// functions take PathChar text, the bytes as they are on POSIX and UTF-16 on
// Windows. These convert at that seam, and only there.
using SystemText = std::basic_string<PathChar>;

SystemText system_text(std::string_view text);
std::string utf8_text(std::basic_string_view<PathChar> text);

// The system's own words for error_number (errno on POSIX, GetLastError() on
// Windows), in the user's language, without a full stop or line end.
std::string system_error_text(int error_number);

// ---------------------------------------------------------------------------
// The standard streams: standard_streams.cpp (and signals.cpp on POSIX)

// Standard input, output and error as the command was started with them.
//
// A POSIX command started with one of them closed (`<&-`, `>&-`) would hand
// that number to the next file it opens, so a temporary output file could be
// read as the input, or the data meant for a file could reach whatever later
// writes to 1 or 2. secure_standard_streams() runs first in run_command(): it
// puts /dev/null on each closed one and remembers which were closed, so that
// a run that needs one fails clearly instead. On Windows, where a handle
// never takes a standard stream's place, it remembers which the command was
// started without and puts the three into binary mode, so that every byte
// passes as it is (0x1A, CR LF) whatever the C library would make of it.
void secure_standard_streams() noexcept;

// Whether standard stream 0, 1 or 2 was closed when the command started.
bool standard_stream_was_closed(int stream) noexcept;

// Writes UTF-8 text (a report, a message) to stdout or stderr. The bytes go
// out as they are to a file, a pipe or a POSIX terminal; a Windows console is
// given the characters they stand for, whatever its code page.
void print_text(std::FILE* stream, std::string_view text);

// Whether standard error is a terminal (a console on Windows) on which a
// progress line can be redrawn in place, and the text that takes the cursor
// back to the start of that line and clears it.
bool standard_error_is_terminal() noexcept;
extern const char clear_terminal_line[];

// Says whether a progress line is on standard error's terminal now: redrawn
// in place, it has no line end until it is cleared. While one is, a signal
// that stops the command (SIGPIPE, when standard output's reader goes away)
// first ends the line, so that what comes next on the terminal starts on a
// line of its own. A no-op on Windows, which has no such signals: there a
// write to a pipe that no one reads fails, and the run ends as on any error.
void set_progress_line_open(bool open) noexcept;

// ---------------------------------------------------------------------------
// The environment and random bytes: process.cpp

// Sets the variable name to value in this process's own environment, where
// the library reads it. False when the system refuses.
bool set_environment_variable(const char* name, const std::string& value);

// Fills size bytes from the system's random generator without waiting for
// it; false when it has none to give yet. For names that need only differ.
bool system_random_bytes(unsigned char* bytes, std::size_t size) noexcept;

// Fills size bytes from the system's random generator for keys: getrandom()
// on Linux, which waits until the kernel's generator has been seeded and
// carries on after a signal or a short read, and BCryptGenRandom() with the
// system's preferred generator on Windows. False when the system refuses
// (a kernel without getrandom, a sandbox that forbids it); what was filled
// by then is no key and must be wiped.
bool fill_random(unsigned char* bytes, std::size_t size) noexcept;

// ---------------------------------------------------------------------------
// Processors: process.cpp

// How many processors this process may run on: its CPU affinity on Linux
// (sched_getaffinity), its process affinity mask on Windows, so that a
// command started under taskset or a job object's limit counts only what it
// was given. At least 1.
unsigned usable_processor_count() noexcept;

// ---------------------------------------------------------------------------
// Which file an open file is: identity_of() in posix/files.hpp and
// windows/handles.hpp

// As the system tells them apart: the device and inode on POSIX, the volume
// serial number and file index on Windows. Two opens of the same regular file
// have equal identities.
struct FileIdentity {
    bool regular_file = false;
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    // A file on disk that the system will not say which it is: under Wine, a
    // standard stream that a POSIX shell redirected to or from a file.
    // regular_file is false then.
    bool unidentified_file = false;
};

inline bool same_regular_file(const FileIdentity& one, const FileIdentity& other) noexcept {
    return one.regular_file && other.regular_file && one.volume == other.volume &&
           one.file == other.file;
}

// Whether one and other may be the same file: they are, or both are files on
// disk and the system will not say which one of them is.
inline bool may_be_same_file(const FileIdentity& one, const FileIdentity& other) noexcept {
    const bool files = (one.regular_file || one.unidentified_file) &&
                       (other.regular_file || other.unidentified_file);
    return same_regular_file(one, other) ||
           (files && (one.unidentified_file || other.unidentified_file));
}

// ---------------------------------------------------------------------------
// The input: input_file.cpp

// A file named by -i, or standard input for none or "-" (which the caller
// has checked is open).
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();

    // It owns what it opened, so it is not copied.
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Reads up to size bytes into data; 0 means the end of the input. A read
    // error throws Failure.
    std::size_t read(void* data, std::size_t size);

    // Closes a file named by -i once it has been read, so that the output may
    // replace it (Windows renames nothing over an open file). Standard input
    // stays open.
    void close() noexcept;

    // The size of a regular file; 0 for a pipe, terminal or other stream.
    std::uint64_t regular_file_size() const noexcept { return regular_file_size_; }
    const std::string& name() const noexcept { return name_; }
    FileIdentity identity() const noexcept;

private:
    struct System;  // the open file as the platform holds it
    std::unique_ptr<System> system_;
    std::uint64_t regular_file_size_ = 0;
    std::string name_;
};

// Whether path names the file that standard input reads (`/dev/stdin`, or
// the file redirected into the command), so that a key and the data would
// both come from it.
bool is_standard_input(const std::string& path) noexcept;

// ---------------------------------------------------------------------------
// The output: output_file.cpp, and kept_permissions.cpp for what a
// replacement keeps of the file it replaces

// Standard output for none or "-", or what -o names. Each platform file says
// how it does what follows.
//
// A file named by -o is replaced by a new file that is put in place only when
// the run succeeds: commit() makes it durable and puts it in place, so
// a failed or interrupted run leaves an existing file as it was, or no file.
// Being a new file, it shares nothing with hard links to the old one: they
// keep the old content. It gets the old file's permissions. A file this user
// could not write with the shell's >, or a folder in which no new file may be
// made, is refused before anything is written. Through a symbolic link the
// file the link points at is made or replaced and the link stays as it is.
//
// -o is written into as a shell redirect would, not replaced, when it names
// the same file as standard output or standard error, or something other
// than a regular file (a device such as /dev/null or NUL, a FIFO or pipe, a
// terminal or console). Bytes written before a failure stay written.
class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes all size bytes; an error throws Failure.
    void write(const void* data, std::size_t size);

    // Makes the output durable and puts it in place. Throws Failure when it
    // cannot; the new file is then removed.
    void commit();

    // Whether the output goes straight into an existing file or stream
    // (standard output, a descriptor, a device) rather than into a new file,
    // and which file it is written into.
    bool writes_directly() const noexcept;
    FileIdentity identity() const noexcept;
    const std::string& name() const noexcept { return name_; }

private:
    struct System;      // the output as the platform holds it
    std::string name_;  // the output as every message shows it
    std::unique_ptr<System> system_;
};

// ---------------------------------------------------------------------------
// Key files: key_files.cpp, and key_file_audit.cpp for who else may use
// one and the git work tree it lies in

// An address inside the library whose key file the command reads by
// default: in the loaded libRi3zed on POSIX, so that the folder is the
// library's and not the command's, and in ri3zed.exe itself on Windows, where
// the library is linked in. Null when the library cannot be found.
const void* address_in_library() noexcept;

// path with its folder named as people know it: on POSIX the loader reports
// the library as it found it, often through the run path ("bin/../lib"), and
// the folder is resolved; on Windows, and where the folder cannot be
// resolved, path as it is.
std::string with_resolved_folder(const std::string& path);

// Who besides its owner may read or write the key file at path, following
// symbolic links as the library does, in words for keys check's messages:
// "group", "others" or "group and others" on POSIX, the accounts
// ("Everyone, BUILTIN\Users") on Windows. Empty when no one may. A file the
// system says nothing about throws Failure (runtime); name is path as
// messages show it.
struct KeyFileSharing {
    std::string readers;
    std::string writers;
};
KeyFileSharing key_file_sharing(const std::string& path, const std::string& name);

// How a user makes the key file named name its owner's alone, for those
// messages: "chmod 600", or the icacls command on Windows.
std::string owner_only_remedy(const std::string& name);

// Who besides the key file's owner may change a folder that a lookup of path
// passes through: the folder that holds the key file (or a symbolic link to
// it) and every folder above. Whoever may replace what such a folder holds
// can swap the key file, or a folder on its way, for one of their own. Each
// entry is one folder, as messages show it, and what is wrong with it, as
// words that follow "the folder F": "is writable by group", "belongs to user
// bob" on POSIX; "lets Everyone replace what it holds" on Windows. replacers
// is empty when no one else may replace anything in it; adders, who may only
// add files beside the key file ("is writable by others (its sticky bit keeps
// them from replacing the key file)"), is given for the folders that hold the
// key file or a link to it. Folders with neither are left out. A folder the
// system says nothing about throws Failure (runtime).
//
// An entry with link set is a symbolic link on the way rather than a folder:
// one in a folder that others may write with the sticky bit, owned by a user
// other than root, the key file's owner and the user running the command
// ("belongs to user bob"). The sticky bit lets that user remove the link and
// make another, to other keys. (POSIX only; Windows gives none.)
struct FolderSharing {
    std::string folder;
    std::string replacers;
    std::string adders;
    bool link = false;
};
std::vector<FolderSharing> key_file_folder_sharing(const std::string& path,
                                                   const std::string& name);

// Creates path, which must not exist yet, so that only its owner may read or
// write it (mode 0600 on POSIX, an access list that grants the current user
// alone on Windows), and writes the length bytes of text into it, durably. A
// file that already exists throws Failure (runtime) without being touched;
// any other failure removes what was created and throws.
void write_owner_only_file(const std::string& path, const std::string& name, const char* text,
                           std::size_t length);

// The top folder of the git work tree that holds the file at path, for keys
// new's warning: the nearest folder, from the file's own up, that holds a
// ".git" folder, or a ".git" file as a linked work tree or a submodule has.
// The folders are those of the file where it is, with symbolic links (and
// junctions) resolved, since git keeps a link as a link. Empty when there is
// none, or when the system cannot tell. No git command is run.
std::string git_work_tree_holding(const std::string& path);

}  // namespace ri3zed::cli
