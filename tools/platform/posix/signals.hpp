#pragma once

// The signals that would stop the command while it has something to undo:
// the output's file with a name in its private folder (output_file.cpp), or
// a progress line on the terminal (set_progress_line_open()).

#include <csignal>
#include <string>

namespace ri3zed::cli {

// Holds back every catchable signal for a step that must not be cut short.
class BlockedSignals {
public:
    BlockedSignals() noexcept {
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, &previous_);
    }
    ~BlockedSignals() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;

private:
    sigset_t previous_;
};

// Has a terminating signal remove the file name in the private folder
// private_name (open as private_folder) of folder, and that private folder,
// before it stops the command. Call with signals blocked, so that none
// arrives before the handler knows the names.
void arm_signal_cleanup(int folder, int private_folder, const std::string& private_name,
                        const std::string& name);

// Takes that back once the names are gone.
void disarm_signal_cleanup() noexcept;

}  // namespace ri3zed::cli
