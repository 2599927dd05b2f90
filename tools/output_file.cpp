#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "failure.hpp"

namespace ri3zed::cli {
namespace {

// The temporary file a stop signal must remove. Only a plain buffer may be
// touched from a signal handler; at most one output is open at a time.
char signal_cleanup_path[PATH_MAX] = {};
volatile std::sig_atomic_t signal_cleanup_armed = 0;
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void remove_temporary_and_stop(int signal_number) {
    if (signal_cleanup_armed) ::unlink(signal_cleanup_path);
    // SA_RESETHAND has put the default action back: once this handler
    // returns, the signal stops the command as it would have.
    std::raise(signal_number);
}

void arm_signal_cleanup(const std::string& path) {
    if (path.size() >= sizeof signal_cleanup_path) return;
    std::memcpy(signal_cleanup_path, path.c_str(), path.size() + 1);
    signal_cleanup_armed = 1;
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_stop;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : cleanup_signals) {
        struct sigaction previous {};
        // A signal the caller chose to ignore stays ignored.
        if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;
        }
        ::sigaction(signal_number, &action, nullptr);
    }
}

void disarm_signal_cleanup() noexcept { signal_cleanup_armed = 0; }

// The permission bits a new file would get: 0666 less the umask.
mode_t default_file_mode() noexcept {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

OutputFile::OutputFile(const std::string& path) {
    if (path.empty() || path == "-") {
        name_ = "standard output";
        fd_ = STDOUT_FILENO;
        return;
    }
    name_ = path;
    target_ = path;
    owned_ = true;

    // Through a symbolic link the file it points at is replaced, not the link.
    struct stat link_status {};
    if (::lstat(path.c_str(), &link_status) == 0 && S_ISLNK(link_status.st_mode)) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            target_ = resolved;
            std::free(resolved);
        }
    }

    mode_t mode = default_file_mode();
    struct stat status {};
    if (::stat(target_.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) fail(name_ + ": output is a directory");
        if (!S_ISREG(status.st_mode)) {
            fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) fail_system(name_, "cannot open output", errno);
            return;
        }
        mode = status.st_mode & 07777;  // replacing a file keeps its permissions
    }

    std::string pattern = folder_of(target_) + "/." + file_name_of(target_) + ".XXXXXX";
    std::vector<char> writable(pattern.begin(), pattern.end());
    writable.push_back('\0');
    fd_ = ::mkostemp(writable.data(), O_CLOEXEC);
    if (fd_ < 0) fail_system(name_, "cannot create a temporary file beside the output", errno);
    temporary_ = writable.data();
    arm_signal_cleanup(temporary_);
    if (::fchmod(fd_, mode) != 0) {
        const int error_number = errno;
        remove_temporary();
        fail_system(name_, "cannot set the output's mode", error_number);
    }
}

OutputFile::~OutputFile() {
    remove_temporary();
    if (owned_ && fd_ >= 0) ::close(fd_);
}

void OutputFile::remove_temporary() noexcept {
    if (temporary_.empty()) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
    temporary_.clear();
    disarm_signal_cleanup();
}

void OutputFile::write(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = ::write(fd_, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) fail_system(name_, "cannot write output", errno);
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
}

void OutputFile::commit() {
    if (!owned_) return;
    if (temporary_.empty()) {
        const int result = ::close(fd_);
        fd_ = -1;
        if (result != 0) fail_system(name_, "cannot write output", errno);
        return;
    }
    if (::fsync(fd_) != 0) fail_system(name_, "cannot write output", errno);
    const int result = ::close(fd_);
    fd_ = -1;
    if (result != 0) fail_system(name_, "cannot write output", errno);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        fail_system(name_, "cannot put the output in place", errno);
    }
    temporary_.clear();
    disarm_signal_cleanup();
    // The rename itself lasts once the folder is on disk; failing that is
    // no reason to report the output as lost.
    const int folder = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

}  // namespace ri3zed::cli
