#pragma once

#include <cstddef>
#include <string>

namespace ri3zed::cli {

// The command's output: standard output for none or "-", or what -o names.
//
// A file named by -o is replaced by a new file that is put in place only when
// the run succeeds: commit() makes it durable and renames it over the name, so
// a failed or interrupted run leaves an existing file as it was, or no file.
// Being a new file, it shares nothing with hard links to the old one: they
// keep the old content. It gets the old file's mode, and its owner and group
// where this process may set them; an owner or group it may not keep loses
// its set-user-ID or set-group-ID bit, which would grant this process's
// rights instead. A file this user could not write with the shell's >, or a
// folder in which no new file may be made, is refused before anything is
// written. Through a symbolic link, dangling or not, the file the link points
// at is made or replaced and the link stays as it is.
//
// Until commit() the new file has no name (O_TMPFILE), so nothing is left
// behind whatever stops the command. commit() links it under a hidden
// temporary name beside the destination and renames that over the
// destination, with signals blocked in between. Where the file system cannot
// make a file without a name, the output is written to a hidden temporary
// file ".NAME.XXXXXX" beside it (NAME shortened to fit the longest file name),
// which the destructor removes, and so does a handler on every signal that
// would otherwise terminate the command; the handler then lets the signal stop
// the command as it would have. A signal the caller ignored stays ignored.
//
// -o is written into as a shell redirect would, not replaced, when it names
// a descriptor open for writing (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N), the same file as standard output or standard error, or
// something other than a regular file (a device such as /dev/null, a FIFO, a
// terminal). The output then goes through a duplicate of that descriptor,
// keeping its offset and O_APPEND, so "-o /dev/stdout >> log" appends, or
// through the opened device. Bytes written before a failure stay written. A
// standard stream that was closed when the command started is refused, not
// written to the /dev/null standing in for it. A name for standard input,
// which is open only for reading, is a file to replace like any other, so
// "-i X -o X" and "-o X < X" are safe.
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
    // and the descriptor it is written through.
    bool writes_directly() const noexcept { return folder_ < 0; }
    int descriptor() const noexcept { return descriptor_; }
    const std::string& name() const noexcept { return name_; }

private:
    void open(const std::string& path);
    void write_through(int descriptor);
    void create_replacement(const std::string& target);
    void link_under_temporary_name();
    void remove_temporary_name() noexcept;
    void release() noexcept;

    int descriptor_ = -1;
    bool owned_ = false;
    std::string name_;  // the output as every message shows it
    // When replacing a file: the folder that holds it, its name there, and
    // the hidden name the new file has in that folder (empty while the file
    // has no name).
    int folder_ = -1;
    std::string target_name_;
    std::string temporary_name_;
};

}  // namespace ri3zed::cli
