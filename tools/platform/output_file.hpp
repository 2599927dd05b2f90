#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "file_identity.hpp"

namespace ri3zed::cli {

// The command's output: standard output for none or "-", or what -o names.
// One file per platform (platform/posix.cpp, platform/windows.cpp);
// each says how it does what follows.
//
// A file named by -o is replaced by a new file that is put in place only when
// the run succeeds: commit() makes it durable and renames it over the name, so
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

}  // namespace ri3zed::cli
