// The handler for every signal that would stop the command: it first undoes
// what must not outlive it (an output file with a name in its private
// folder, a progress line without its line end), then lets the signal stop
// the command as it would have. It is in place only while there is
// something to undo.

#include "platform/posix/signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/system.hpp"

namespace ri3zed::cli {
namespace {

// What a terminating signal must do before it stops the command: remove the
// output file that has a name in its private folder, and that folder (where
// the file system cannot make a file without a name), and end a progress
// line on the terminal. Only plain data may be touched from a signal
// handler; at most one output is open at a time.
int signal_cleanup_folder = -1;   // the output's folder
int signal_cleanup_private = -1;  // the private folder in it
char signal_cleanup_private_name[NAME_MAX + 1] = {};
char signal_cleanup_name[NAME_MAX + 1] = {};  // the file's name in the private folder
volatile std::sig_atomic_t signal_cleanup_armed = 0;
volatile std::sig_atomic_t progress_line_open = 0;
bool signal_handled[NSIG] = {};
int signal_handler_users = 0;  // the reasons above that are in force

extern "C" void clean_up_and_stop(int signal_number) {
    if (signal_cleanup_armed) {
        ::unlinkat(signal_cleanup_private, signal_cleanup_name, 0);
        ::unlinkat(signal_cleanup_folder, signal_cleanup_private_name, AT_REMOVEDIR);
    }
    if (progress_line_open) {
        // The shell's next prompt, or the next message, starts on a line of
        // its own; the last progress shown stays as it was.
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, "\n", 1);
    }
    // SA_RESETHAND has put the default action back, and the signal stays
    // pending while this handler runs: once it returns, the signal stops the
    // command as it would have.
    std::raise(signal_number);
}

// Whether the default action of a signal ends the process and can be
// replaced: SIGKILL and SIGSTOP cannot be caught, and the others stop,
// continue or are ignored by default, which leaves the file in use.
bool terminates_by_default(int signal_number) {
    switch (signal_number) {
        case SIGKILL:
        case SIGSTOP:
        case SIGCHLD:
        case SIGCONT:
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
        case SIGURG:
        case SIGWINCH:
            return false;
        default:
            return true;
    }
}

void start_handling_signals() noexcept {
    if (signal_handler_users++ > 0) return;
    struct sigaction action {};
    action.sa_handler = clean_up_and_stop;
    action.sa_flags = SA_RESETHAND;
    sigfillset(&action.sa_mask);
    // Every number up to NSIG, realtime signals included; those the C
    // library keeps for itself refuse the handler.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (!terminates_by_default(signal_number)) continue;
        struct sigaction previous {};
        // Only a default action is replaced: a signal the caller ignored
        // stays ignored, and a handler already in place (a sanitizer's)
        // stays in charge.
        if (::sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) {
            continue;
        }
        signal_handled[signal_number] = ::sigaction(signal_number, &action, nullptr) == 0;
    }
}

void stop_handling_signals() noexcept {
    if (signal_handler_users == 0 || --signal_handler_users > 0) return;
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (!signal_handled[signal_number]) continue;
        ::sigaction(signal_number, &default_action, nullptr);
        signal_handled[signal_number] = false;
    }
}

}  // namespace

void arm_signal_cleanup(int folder, int private_folder, const std::string& private_name,
                        const std::string& name) {
    std::memcpy(signal_cleanup_private_name, private_name.c_str(), private_name.size() + 1);
    std::memcpy(signal_cleanup_name, name.c_str(), name.size() + 1);
    signal_cleanup_folder = folder;
    signal_cleanup_private = private_folder;
    signal_cleanup_armed = 1;
    start_handling_signals();
}

void disarm_signal_cleanup() noexcept {
    if (!signal_cleanup_armed) return;
    signal_cleanup_armed = 0;
    stop_handling_signals();
}

void set_progress_line_open(bool open) noexcept {
    if (open == (progress_line_open != 0)) return;
    progress_line_open = open ? 1 : 0;
    if (open) {
        start_handling_signals();
    } else {
        stop_handling_signals();
    }
}

}  // namespace ri3zed::cli
