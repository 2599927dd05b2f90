#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "shown_value.hpp"

namespace ri3zed::cli {

// The command's exit statuses.
enum class ExitStatus : int {
    done = 0,
    failure = 1,  // runtime: unreadable input, key material unavailable, bad key file
    usage = 2,    // the command line or the --hex input is malformed
};

// Why the command stops early. main() prints "ri3zed: " and the message to
// standard error and exits with the status. Messages are built from fixed
// texts, option names and what shown() lets through; never from key text.
class Failure : public std::runtime_error {
public:
    Failure(ExitStatus status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    ExitStatus status() const noexcept { return status_; }

private:
    ExitStatus status_;
};

[[noreturn]] inline void fail_usage(const std::string& message) {
    throw Failure(ExitStatus::usage, message);
}
[[noreturn]] inline void fail(const std::string& message) {
    throw Failure(ExitStatus::failure, message);
}

// A message about a failed system call on name (a path as shown()
// returns it): "NAME: what: REASON", REASON being the system's own words for
// error_number: errno's on POSIX, GetLastError()'s on Windows.
[[noreturn]] void fail_system(const std::string& name, const char* what, int error_number);

}  // namespace ri3zed::cli
