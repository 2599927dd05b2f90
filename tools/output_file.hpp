#pragma once

#include <cstddef>
#include <string>

namespace ri3zed::cli {

// The command's output: standard output for none or "-", or a file named by
// -o that appears only when the run succeeds.
//
// A file is written to a temporary file in the same folder and renamed over
// the destination by commit(), so a failed or interrupted run never leaves a
// truncated or half-written output and an existing file stays as it was. The
// temporary file is removed by the destructor when commit() was not reached,
// and by a handler when the command is stopped by SIGINT, SIGTERM, SIGHUP or
// SIGQUIT. An existing destination that is not a regular file (a device such
// as /dev/null, a FIFO) is written directly, since it cannot be replaced.
class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes all size bytes; an error throws Failure.
    void write(const void* data, std::size_t size);

    // Makes the output durable and puts it in place. Throws Failure when it
    // cannot; the temporary file is then removed.
    void commit();

private:
    void remove_temporary() noexcept;

    int fd_ = -1;
    bool owned_ = false;
    std::string name_;       // as shown in messages
    std::string target_;     // the file that commit() replaces
    std::string temporary_;  // empty when writing directly
};

}  // namespace ri3zed::cli
