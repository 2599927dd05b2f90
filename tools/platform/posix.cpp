// The command's platform seam on Linux and the other POSIX systems.

#include <dlfcn.h>
#include <endian.h>
#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <pwd.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_line.hpp"
#include "failure.hpp"
#include "platform/system.hpp"
#include "platform/temporary_name.hpp"

namespace ri3zed::cli {

// ---------------------------------------------------------------------------
// Text: the bytes as they are

SystemText system_text(std::string_view text) { return SystemText(text); }

std::string utf8_text(std::basic_string_view<PathChar> text) { return std::string(text); }

std::string system_error_text(int error_number) { return std::strerror(error_number); }

// ---------------------------------------------------------------------------
// The standard streams

namespace {

bool was_closed[3] = {};

}  // namespace

void secure_standard_streams() noexcept {
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        was_closed[descriptor] = true;
        // open() takes the lowest free number, which is this one: the ones
        // below it are open by now.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened != descriptor) {
            // Without /dev/null nothing can stand in; stopping is safer than
            // running with a hole at 0, 1 or 2.
            ::_exit(static_cast<int>(ExitStatus::failure));
        }
    }
}

bool standard_stream_was_closed(int stream) noexcept {
    return stream >= 0 && stream < 3 && was_closed[stream];
}

void print_text(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

bool standard_error_is_terminal() noexcept { return ::isatty(STDERR_FILENO) == 1; }

const char clear_terminal_line[] = "\r\033[K";

// ---------------------------------------------------------------------------
// The environment and random bytes

bool set_environment_variable(const char* name, const std::string& value) {
    return ::setenv(name, value.c_str(), 1) == 0;
}

bool system_random_bytes(unsigned char* bytes, std::size_t size) noexcept {
    // Early in a boot the kernel may have no bytes to give yet; a temporary
    // name is no reason to wait for them.
    return ::getrandom(bytes, size, GRND_NONBLOCK) == static_cast<ssize_t>(size);
}

bool fill_random(unsigned char* bytes, std::size_t size) noexcept {
    // Flags 0: the kernel's generator (/dev/urandom's), once it has been
    // seeded. Requests of up to 256 bytes are filled whole, larger ones may
    // come back short, and a signal may interrupt the wait for the seed.
    while (size > 0) {
        const ssize_t got = ::getrandom(bytes, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Processors

unsigned usable_processor_count() noexcept {
    // A set of the default size covers 1024 processors; a machine with more
    // fails the call (EINVAL), and the set is grown until it fits.
    for (std::size_t processors = CPU_SETSIZE; processors <= 1u << 20; processors *= 2) {
        cpu_set_t* set = CPU_ALLOC(processors);
        if (set == nullptr) break;
        const std::size_t size = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(size, set);
        const bool known = ::sched_getaffinity(0, size, set) == 0;
        const int count = known ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (known) return count > 0 ? static_cast<unsigned>(count) : 1;
        if (errno != EINVAL) break;
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(std::min<long>(online, UINT_MAX)) : 1;
}

// ---------------------------------------------------------------------------
// Which file an open file is

namespace {

FileIdentity identity_of(int descriptor) noexcept {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return {};
    return {S_ISREG(status.st_mode), static_cast<std::uint64_t>(status.st_dev),
            static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

// ---------------------------------------------------------------------------
// The input

struct InputFile::System {
    int descriptor = STDIN_FILENO;
    bool owned = false;
};

InputFile::InputFile(const std::string& path) : system_(std::make_unique<System>()) {
    if (path.empty() || path == "-") {
        name_ = "standard input";
    } else {
        name_ = shown(path, "the -i path");
        system_->descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (system_->descriptor < 0) fail_system(name_, "cannot open input", errno);
        system_->owned = true;
    }
    struct stat status {};
    if (::fstat(system_->descriptor, &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            close();
            fail(name_ + ": input is a directory");
        }
        if (S_ISREG(status.st_mode))
            regular_file_size_ = static_cast<std::uint64_t>(status.st_size);
    }
}

InputFile::~InputFile() { close(); }

std::size_t InputFile::read(void* data, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(system_->descriptor, data, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) fail_system(name_, "cannot read input", errno);
    }
}

void InputFile::close() noexcept {
    if (!system_->owned) return;
    ::close(system_->descriptor);
    system_->owned = false;
    system_->descriptor = -1;
}

FileIdentity InputFile::identity() const noexcept { return identity_of(system_->descriptor); }

bool is_standard_input(const std::string& path) noexcept {
    struct stat named {};
    struct stat input {};
    return ::stat(path.c_str(), &named) == 0 &&
           (S_ISFIFO(named.st_mode) || S_ISREG(named.st_mode)) &&
           ::fstat(STDIN_FILENO, &input) == 0 && named.st_dev == input.st_dev &&
           named.st_ino == input.st_ino;
}

// ---------------------------------------------------------------------------
// The output
//
// Until commit() the new file has no name (O_TMPFILE), so nothing is left
// behind whatever stops the command. For a destination that does not exist,
// commit() links the file straight to its name: one step, and the output
// never has another name. Linux has no call that puts a file without a name
// over an existing one, so a replacement takes two: commit() links the file
// into a private folder ".NAME.ri3zed-XXXXXX" beside the destination (NAME
// shortened to fit the longest file name), mode 0700, and renames it from
// there over the destination, with signals blocked from the link to the
// folder's removal. SIGKILL cannot be held back: between the link and the
// rename it leaves that folder with the complete output in it, which no one
// but its owner (and root) may enter, whatever the file's own mode grants;
// after the rename, the empty folder.
//
// Where the file system cannot make a file without a name, the output is
// written to a file in that private folder from the start, which the
// destructor removes with the folder, and so does a handler on every signal
// that would otherwise terminate the command; the handler then lets the
// signal stop the command as it would have. A signal the caller ignored
// stays ignored. A command killed by SIGKILL leaves the folder behind (never
// the destination half-written).
//
// A replacement gets the old file's mode, its access list (a POSIX ACL), and
// its other extended attributes, owner and group where this process may set
// them; an owner or group it may not keep loses its set-user-ID or
// set-group-ID bit, which would grant this process's rights instead. An
// access list that cannot be read or put on the new file refuses the run:
// with a list, the mode's group bits are the list's mask, so the mode alone
// would give the file's group what the list gives only its named users and
// groups. Whatever mode it is given, the kernel clears the set-user-ID bit
// (and the set-group-ID bit where group execute is set) when a process
// without CAP_FSETID writes the file, so as any user but root even a
// set-user-ID file of the user's own comes back without it. Through a
// symbolic link, dangling or not, the file the link points at is made or
// replaced.
//
// -o is also written into, not replaced, when it names a descriptor open for
// writing (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N). The output
// then goes through a duplicate of that descriptor, keeping its offset and
// O_APPEND, so "-o /dev/stdout >> log" appends, or through the opened device.
// A standard stream that was closed when the command started is refused, not
// written to the /dev/null standing in for it. A name for standard input,
// which is open only for reading, is a file to replace like any other, so
// "-i X -o X" and "-o X < X" are safe.

namespace {

// The kernel's own bound on symbolic links followed in one lookup.
constexpr int most_link_hops = 40;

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

// Call with signals blocked, so that none arrives before the handler knows
// the names: name in the private folder private_name of folder.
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

}  // namespace

void set_progress_line_open(bool open) noexcept {
    if (open == (progress_line_open != 0)) return;
    progress_line_open = open ? 1 : 0;
    if (open) {
        start_handling_signals();
    } else {
        stop_handling_signals();
    }
}

namespace {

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

// The descriptor that /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N or
// /proc/self/fd/N stands for; -1 for any other path.
int descriptor_named_by(const std::string& path) {
    if (path == "/dev/stdin") return STDIN_FILENO;
    if (path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = path.substr(prefix.size());
        if (digits.empty() || digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            return -1;
        }
        return std::stoi(digits);
    }
    return -1;
}

bool is_open_for_writing(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

bool is_same_file(int descriptor, const struct stat& status) {
    struct stat open_file {};
    return ::fstat(descriptor, &open_file) == 0 && open_file.st_dev == status.st_dev &&
           open_file.st_ino == status.st_ino;
}

// The file that replacing path makes or replaces: path itself or, through
// symbolic links, the file the last one points at, whether it exists or not.
// A relative link is read from the folder that holds it, as the system does.
std::string file_behind_links(const std::string& path, const std::string& name) {
    std::string current = path;
    for (int hop = 0; hop < most_link_hops; ++hop) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
            if (errno == ENOENT) return current;
            fail_system(name, "cannot open output", errno);
        }
        if (!S_ISLNK(status.st_mode)) return current;
        char text[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), text, sizeof text);
        if (length < 0) fail_system(name, "cannot open output", errno);
        if (length == 0 || static_cast<std::size_t>(length) == sizeof text) {
            fail_system(name, "cannot open output", ENAMETOOLONG);
        }
        const std::string link(text, static_cast<std::size_t>(length));
        if (link[0] == '/') {
            current = link;
        } else {
            current = folder_of(current).append("/").append(link);
        }
    }
    fail_system(name, "cannot open output", ELOOP);
}

// Calls make(name) with fresh temporary names for file_name until one is
// not taken, and keeps that one in name. Returns 0, or the error that make
// failed with otherwise than for a taken name.
template <typename Make>
int with_fresh_name(const std::string& file_name, std::string& name, Make make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string fresh = temporary_name(file_name, NAME_MAX);
        if (make(fresh.c_str())) {
            name = std::move(fresh);
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// The errors of a file system, or a kernel, that cannot make a file without a
// name.
bool lacks_unnamed_files(int error_number) {
    return error_number == EOPNOTSUPP || error_number == EISDIR || error_number == EINVAL;
}

// The mode the new file gets in place of existing. The owner and group are
// set first, since changing them clears the set-user-ID and set-group-ID
// bits. Where this process may not keep one, the file is its own, and the
// matching bit is dropped: it would grant this process's rights, not those
// the old file granted.
mode_t keep_owner(int file, const struct stat& existing) {
    mode_t mode = existing.st_mode & 07777;
    struct stat created {};
    if (::fstat(file, &created) != 0) return mode & ~mode_t{S_ISUID | S_ISGID};
    if (created.st_uid == existing.st_uid && created.st_gid == existing.st_gid) return mode;
    if (::fchown(file, existing.st_uid, existing.st_gid) == 0) return mode;
    if (created.st_uid != existing.st_uid) mode &= ~mode_t{S_ISUID};
    // A member of the old file's group may still give the file that group.
    if (created.st_gid != existing.st_gid &&
        ::fchown(file, static_cast<uid_t>(-1), existing.st_gid) != 0) {
        mode &= ~mode_t{S_ISGID};
    }
    return mode;
}

// The attribute that holds a file's POSIX access list when it grants more
// than its mode tells.
constexpr char access_list_attribute[] = "system.posix_acl_access";

// The old file's extended attributes, which its replacement gets: its access
// list, empty when it has none, and the others that this process may read
// (user.*, security.*, trusted.*), as {name, value}.
struct ExtendedAttributes {
    std::string access_list;
    std::vector<std::pair<std::string, std::string>> others;
};

// Reads the attribute name of the file at path, following no link, into
// value. Returns 0 or the error: ENODATA when the file has no such
// attribute, ENOTSUP when its file system keeps none.
int read_attribute(const std::string& path, const char* name, std::string& value) {
    // The value may grow between asking its size and reading it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const ssize_t size = ::lgetxattr(path.c_str(), name, nullptr, 0);
        if (size < 0) return errno;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::lgetxattr(path.c_str(), name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return 0;
        }
        if (errno != ERANGE) return errno;
    }
    return ERANGE;
}

// The names of the extended attributes of the file at path, following no
// link; none when they cannot be listed.
std::vector<std::string> attribute_names(const std::string& path) {
    std::string list;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
        if (size <= 0) return {};
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::llistxattr(path.c_str(), list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) return {};
        list.clear();
    }
    std::vector<std::string> names;
    for (std::size_t start = 0; start < list.size();) {
        const std::size_t end = std::min(list.find('\0', start), list.size());
        if (end > start) names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// The access list must come along, or the run is refused; the others come
// where the system lets this process read them, and a failed one is left
// out.
ExtendedAttributes read_extended_attributes(const std::string& path, const std::string& name) {
    ExtendedAttributes attributes;
    const int error_number = read_attribute(path, access_list_attribute, attributes.access_list);
    if (error_number == ENODATA || error_number == ENOTSUP) {
        attributes.access_list.clear();
    } else if (error_number != 0) {
        fail_system(name, "cannot read the output's access list", error_number);
    }
    for (const std::string& attribute : attribute_names(path)) {
        // system.* holds the access lists: this one, read above, and a
        // folder's default list, which a file cannot have.
        if (attribute.rfind("system.", 0) == 0) continue;
        std::string value;
        if (read_attribute(path, attribute.c_str(), value) == 0) {
            attributes.others.emplace_back(attribute, std::move(value));
        }
    }
    return attributes;
}

// The permission bits, as the mode's group bits, that the access list gives
// the file's own group: its group entry, limited by its mask. None for a list
// that cannot be read.
mode_t group_bits_of(const std::string& access_list) {
    const std::size_t header = sizeof(posix_acl_xattr_header);
    const std::size_t entry_size = sizeof(posix_acl_xattr_entry);
    std::uint32_t version = 0;
    if (access_list.size() < header) return 0;
    std::memcpy(&version, access_list.data(), sizeof version);
    if (le32toh(version) != POSIX_ACL_XATTR_VERSION) return 0;
    unsigned group = 0;
    unsigned mask = 07;
    for (std::size_t at = header; at + entry_size <= access_list.size(); at += entry_size) {
        posix_acl_xattr_entry entry{};
        std::memcpy(&entry, access_list.data() + at, entry_size);
        const unsigned permissions = le16toh(entry.e_perm) & 07;
        if (le16toh(entry.e_tag) == ACL_GROUP_OBJ) group = permissions;
        if (le16toh(entry.e_tag) == ACL_MASK) mask = permissions;
    }
    return static_cast<mode_t>((group & mask) << 3);
}

}  // namespace

// The descriptor the output is written through and, when making a new file,
// the folder that holds the destination and its name there, whether it
// existed, and the private folder beside it in which the new file has a name
// while it has one before it is put in place.
struct OutputFile::System {
    explicit System(const std::string& name) : name_(name) {}
    ~System() { release(); }
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    void open(const std::string& path);
    void write(const void* data, std::size_t size);
    void commit();

    void write_through(int descriptor);
    void create_replacement(const std::string& target);
    void make_private_folder();
    bool link_file(int linkable, int folder, const std::string& name);
    void remove_names() noexcept;
    void release() noexcept;

    const std::string& name_;
    int descriptor_ = -1;
    bool owned_ = false;
    int folder_ = -1;
    std::string target_name_;
    bool target_existed_ = false;
    // ".NAME.ri3zed-XXXXXX", mode 0700, once made; the file is named NAME in
    // it while named_ is set.
    int private_folder_ = -1;
    std::string private_folder_name_;
    bool named_ = false;
};

OutputFile::OutputFile(const std::string& path) {
    const bool standard = path.empty() || path == "-";
    name_ = standard ? "standard output" : shown(path, "the -o path");
    system_ = std::make_unique<System>(name_);
    if (standard) {
        system_->descriptor_ = STDOUT_FILENO;
        return;
    }
    system_->open(path);
}

OutputFile::~OutputFile() = default;

void OutputFile::write(const void* data, std::size_t size) { system_->write(data, size); }

void OutputFile::commit() { system_->commit(); }

bool OutputFile::writes_directly() const noexcept { return system_->folder_ < 0; }

FileIdentity OutputFile::identity() const noexcept { return identity_of(system_->descriptor_); }

void OutputFile::System::open(const std::string& path) {
    const int named = descriptor_named_by(path);
    if (named >= 0) {
        // A standard stream closed at start has /dev/null standing in for
        // it, which must not swallow the output.
        if (standard_stream_was_closed(named)) fail_system(name_, "cannot open output", EBADF);
        if (::fcntl(named, F_GETFL) < 0) fail_system(name_, "cannot open output", errno);
        if (is_open_for_writing(named)) return write_through(named);
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno != ENOENT) fail_system(name_, "cannot open output", errno);
        return create_replacement(path);
    }
    if (S_ISDIR(status.st_mode)) fail(name_ + ": output is a directory");
    for (const int standard : {STDOUT_FILENO, STDERR_FILENO}) {
        if (!standard_stream_was_closed(standard) && is_open_for_writing(standard) &&
            is_same_file(standard, status)) {
            return write_through(standard);
        }
    }
    if (!S_ISREG(status.st_mode)) {
        // A device, FIFO or terminal cannot be replaced: it is written.
        descriptor_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (descriptor_ < 0) fail_system(name_, "cannot open output", errno);
        owned_ = true;
        return;
    }
    create_replacement(path);
}

void OutputFile::System::write_through(int descriptor) {
    // A duplicate shares the descriptor's offset and O_APPEND, so the output
    // lands where the shell's own redirect would put it.
    descriptor_ = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (descriptor_ < 0) fail_system(name_, "cannot open output", errno);
    owned_ = true;
}

void OutputFile::System::create_replacement(const std::string& path) {
    const std::string target = file_behind_links(path, name_);
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    // /proc/self/fd/N of a deleted file reads as "PATH (deleted)", a name
    // that must not be created.
    struct stat named {};
    if (!exists && ::stat(path.c_str(), &named) == 0) {
        fail(name_ + ": cannot open output: the file it names has no path to replace");
    }
    // Renaming over a file needs only the folder to be writable, so the
    // system would let a user replace a file the user may not write; the
    // shell's > would refuse it, and so does the command.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        fail_system(name_, "output is not writable", errno);
    }
    const ExtendedAttributes attributes =
        exists ? read_extended_attributes(target, name_) : ExtendedAttributes{};

    // The folder is held open, so the new file is made, linked and renamed
    // in the same folder even if a name on the way to it changes meanwhile.
    folder_ = ::open(folder_of(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) fail_system(name_, "cannot create the output in its folder", errno);
    target_name_ = file_name_of(target);
    target_existed_ = exists;
    owned_ = true;

    // A new file is made as the shell's > makes one: with 0666 less the
    // umask, or with what the folder's default access list grants, which the
    // system applies then and there. A replacement is its owner's alone until
    // it gets the old file's permissions below.
    const mode_t created_mode = exists ? 0600 : 0666;
    descriptor_ = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, created_mode);
    if (descriptor_ < 0 && !lacks_unnamed_files(errno)) {
        fail_system(name_, "cannot create the output in its folder", errno);
    }
    if (descriptor_ < 0) {
        // The file has a name from the start, in a private folder of its
        // own; signals wait until the cleanup knows both.
        const BlockedSignals blocked;
        make_private_folder();
        descriptor_ = ::openat(private_folder_, target_name_.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, created_mode);
        if (descriptor_ < 0) {
            const int error_number = errno;
            remove_names();
            fail_system(name_, "cannot create the output in its folder", error_number);
        }
        named_ = true;
        arm_signal_cleanup(folder_, private_folder_, private_folder_name_, target_name_);
    }

    if (!exists) return;
    mode_t mode = keep_owner(descriptor_, existing);
    // Until the access list is in place the mode alone decides, so its group
    // bits give the group only what the list gives it.
    if (!attributes.access_list.empty())
        mode = (mode & ~mode_t{S_IRWXG}) | group_bits_of(attributes.access_list);
    if (::fchmod(descriptor_, mode) != 0) fail_system(name_, "cannot set the output's mode", errno);
    // After the mode, which would otherwise set the list's mask.
    if (!attributes.access_list.empty() &&
        ::fsetxattr(descriptor_, access_list_attribute, attributes.access_list.data(),
                    attributes.access_list.size(), 0) != 0) {
        fail_system(name_, "cannot keep the output's access list", errno);
    }
    for (const auto& [attribute, value] : attributes.others) {
        ::fsetxattr(descriptor_, attribute.c_str(), value.data(), value.size(), 0);
    }
}

void OutputFile::System::write(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = ::write(descriptor_, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) fail_system(name_, "cannot write output", errno);
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
}

void OutputFile::System::commit() {
    if (!owned_) return;
    if (folder_ < 0) {
        const int result = ::close(descriptor_);
        descriptor_ = -1;
        if (result != 0) fail_system(name_, "cannot write output", errno);
        return;
    }
    if (::fsync(descriptor_) != 0) fail_system(name_, "cannot write output", errno);
    {
        // From the first name to the last step no signal may stop the
        // command: a name given to the output is either put in place or
        // removed. SIGKILL alone cannot be held back.
        const BlockedSignals blocked;
        // Closing reports the file system's last word on the data (NFS
        // writes back then), before any name is given; a duplicate keeps
        // the file at hand for linking.
        struct Linkable {
            int descriptor;
            ~Linkable() {
                if (descriptor >= 0) ::close(descriptor);
            }
        } const linkable{named_ ? -1 : ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0)};
        const int duplicate_error = errno;
        const int closed = ::close(descriptor_);
        const int close_error = errno;
        descriptor_ = -1;
        if (closed != 0 || (!named_ && linkable.descriptor < 0)) {
            remove_names();
            fail_system(name_, "cannot write output", closed != 0 ? close_error : duplicate_error);
        }
        bool in_place = false;
        if (!named_) {
            // A new file takes its name in one step, the link itself. No
            // call puts a file without a name over another, so a
            // replacement (or a file that took the name meanwhile, which
            // makes the link fail) is first named in the private folder.
            int error_number = 0;
            if (!target_existed_) {
                in_place = link_file(linkable.descriptor, folder_, target_name_);
                if (!in_place && errno != EEXIST) error_number = errno;
            }
            if (!in_place && error_number == 0) {
                make_private_folder();
                named_ = link_file(linkable.descriptor, private_folder_, target_name_);
                if (!named_) error_number = errno;
            }
            if (error_number != 0) {
                remove_names();
                fail_system(name_, "cannot put the output in place", error_number);
            }
        }
        if (!in_place &&
            ::renameat(private_folder_, target_name_.c_str(), folder_, target_name_.c_str()) != 0) {
            const int error_number = errno;
            remove_names();
            fail_system(name_, "cannot put the output in place", error_number);
        }
        named_ = false;
        remove_names();
    }
    // The new name lasts once the folder is on disk; failing that is no
    // reason to report the output as lost.
    const int folder = ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

// The private folder beside the destination, ".NAME.ri3zed-XXXXXX": only its
// owner may enter it, so a file named in it is no one else's to read
// whatever its own mode and access list grant. The umask may not take the
// owner's rights away.
void OutputFile::System::make_private_folder() {
    const int error_number =
        with_fresh_name(target_name_, private_folder_name_,
                        [&](const char* fresh) { return ::mkdirat(folder_, fresh, 0700) == 0; });
    if (error_number != 0) {
        private_folder_name_.clear();
        fail_system(name_, "cannot create the output in its folder", error_number);
    }
    if (::fchmodat(folder_, private_folder_name_.c_str(), 0700, 0) == 0) {
        private_folder_ = ::openat(folder_, private_folder_name_.c_str(),
                                   O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (private_folder_ < 0) {
        const int open_error = errno;
        remove_names();
        fail_system(name_, "cannot create the output in its folder", open_error);
    }
}

// Gives the open file linkable the name name in folder; false, with errno
// set, when the system refuses (EEXIST for a name that is taken).
bool OutputFile::System::link_file(int linkable, int folder, const std::string& name) {
    char by_descriptor[32];
    std::snprintf(by_descriptor, sizeof by_descriptor, "/proc/self/fd/%d", linkable);
    if (::linkat(AT_FDCWD, by_descriptor, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    // Without /proc, only a process allowed to read any file may link by
    // descriptor.
    return errno == ENOENT && ::linkat(linkable, "", folder, name.c_str(), AT_EMPTY_PATH) == 0;
}

// Removes the file's name in the private folder, while it has one, and the
// private folder.
void OutputFile::System::remove_names() noexcept {
    if (named_) ::unlinkat(private_folder_, target_name_.c_str(), 0);
    named_ = false;
    if (!private_folder_name_.empty()) {
        ::unlinkat(folder_, private_folder_name_.c_str(), AT_REMOVEDIR);
        private_folder_name_.clear();
    }
    if (private_folder_ >= 0) ::close(private_folder_);
    private_folder_ = -1;
    disarm_signal_cleanup();
}

void OutputFile::System::release() noexcept {
    remove_names();
    if (owned_ && descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
}

// ---------------------------------------------------------------------------
// Key files

namespace {

// "group", "others" or "group and others", for the permission messages.
std::string group_and_others(bool group, bool others) {
    if (!group && !others) return {};
    if (group && others) return "group and others";
    return group ? "group" : "others";
}

std::string parent_folder(const std::string& folder) {
    const std::size_t slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

std::string user_name(uid_t user) {
    if (const passwd* entry = ::getpwuid(user)) return "user " + printable_text(entry->pw_name);
    return "user " + std::to_string(user);
}

// The folders a lookup of path passes through, walked as the kernel walks it:
// the folder in which each name is looked up, with symbolic links followed (a
// relative one from the folder that holds it) and a relative path taken from
// the working folder. holding gets the folders in which the last name was
// looked up: that of the file, and that of each link on the way to it.
// links gets every symbolic link followed, with the folder that holds it and
// its owner.
struct LinkOnTheWay {
    std::string link;
    std::string folder;
    uid_t owner;
};

struct FoldersOnTheWay {
    std::vector<std::string> all;
    std::vector<std::string> holding;
    std::vector<LinkOnTheWay> links;
};

void add_once(std::vector<std::string>& folders, const std::string& folder) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        folders.push_back(folder);
    }
}

// Pushes the names in path onto pending, the first name last.
void push_names(std::vector<std::string>& pending, const std::string& path) {
    for (std::size_t end = path.size(); end > 0;) {
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
        if (end > start) pending.push_back(path.substr(start, end - start));
        end = slash == std::string::npos ? 0 : slash;
    }
}

FoldersOnTheWay folders_on_the_way(const std::string& path, const std::string& name) {
    FoldersOnTheWay folders;
    std::string folder = "/";
    if (path[0] != '/') {
        char* working = ::realpath(".", nullptr);
        if (working == nullptr) fail_system(name, "cannot read its folders", errno);
        folder = working;
        std::free(working);
    }
    std::vector<std::string> pending;
    push_names(pending, path);
    for (int hops = 0; !pending.empty();) {
        const std::string entry = std::move(pending.back());
        pending.pop_back();
        if (entry == ".") continue;
        if (entry == "..") {
            folder = parent_folder(folder);
            continue;
        }
        add_once(folders.all, folder);
        if (pending.empty()) add_once(folders.holding, folder);
        std::string next = folder;
        if (next.back() != '/') next.push_back('/');
        next += entry;
        struct stat status {};
        if (::lstat(next.c_str(), &status) != 0)
            fail_system(name, "cannot read its folders", errno);
        if (!S_ISLNK(status.st_mode)) {
            folder = next;
            continue;
        }
        if (++hops > most_link_hops) fail_system(name, "cannot read its folders", ELOOP);
        folders.links.push_back({next, folder, status.st_uid});
        char target[PATH_MAX];
        const ssize_t length = ::readlink(next.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) {
            fail_system(name, "cannot read its folders", length < 0 ? errno : ENAMETOOLONG);
        }
        push_names(pending, std::string(target, static_cast<std::size_t>(length)));
        if (target[0] == '/') folder.assign(1, '/');
    }
    return folders;
}

}  // namespace

const void* address_in_library() noexcept { return ::dlsym(RTLD_DEFAULT, "DesEnc"); }

std::string with_resolved_folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    char* folder = ::realpath(path.substr(0, slash + 1).c_str(), nullptr);
    if (folder == nullptr) return path;
    std::string resolved = std::string(folder) + path.substr(slash);
    std::free(folder);
    return resolved;
}

KeyFileSharing key_file_sharing(const std::string& path, const std::string& name) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) fail_system(name, "cannot read its mode", errno);
    const mode_t mode = status.st_mode;
    return {group_and_others((mode & S_IRGRP) != 0, (mode & S_IROTH) != 0),
            group_and_others((mode & S_IWGRP) != 0, (mode & S_IWOTH) != 0)};
}

std::string owner_only_remedy(const std::string&) { return "chmod 600"; }

// In a folder, whoever may write it may rename or remove what it holds, and
// so put a file or folder of their own in its place; with the sticky bit
// (as /tmp has) only the owners of the folder and of the entry, and root,
// may. The owner of a folder may always give itself that right.
std::vector<FolderSharing> key_file_folder_sharing(const std::string& path,
                                                   const std::string& name) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) fail_system(name, "cannot read its mode", errno);
    const FoldersOnTheWay folders = folders_on_the_way(path, name);
    std::vector<FolderSharing> shared;
    for (const std::string& folder : folders.all) {
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0)
            fail_system(name, "cannot read its folders", errno);
        const std::string writers =
            group_and_others((status.st_mode & S_IWGRP) != 0, (status.st_mode & S_IWOTH) != 0);
        const bool sticky = (status.st_mode & S_ISVTX) != 0;
        std::string replacers;
        if (status.st_uid != 0 && status.st_uid != file.st_uid) {
            replacers = "belongs to " + user_name(status.st_uid);
        }
        if (!writers.empty() && !sticky) {
            replacers += (replacers.empty() ? "is writable by " : " and is writable by ") + writers;
        }
        std::string adders;
        const bool holds_the_file = std::find(folders.holding.begin(), folders.holding.end(),
                                              folder) != folders.holding.end();
        if (!writers.empty() && sticky && holds_the_file) {
            adders = "is writable by " + writers +
                     " (its sticky bit keeps them from replacing the key file)";
        }
        if (replacers.empty() && adders.empty()) continue;
        shared.push_back({shown(folder, "a folder on its way"), replacers, adders});
    }
    // A sticky folder that others may write lets each of them remove the
    // entries they own, and make new ones: a link of theirs on the way they
    // may turn to a file of their own.
    for (const LinkOnTheWay& link : folders.links) {
        if (link.owner == 0 || link.owner == file.st_uid || link.owner == ::geteuid()) continue;
        struct stat status {};
        if (::stat(link.folder.c_str(), &status) != 0)
            fail_system(name, "cannot read its folders", errno);
        const bool shared_folder = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (!shared_folder || (status.st_mode & S_ISVTX) == 0) continue;
        shared.push_back({shown(link.link, "a link on its way"),
                          "belongs to " + user_name(link.owner),
                          {},
                          true});
    }
    return shared;
}

void write_owner_only_file(const std::string& path, const std::string& name, const char* text,
                           std::size_t length) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        if (errno == EEXIST) fail(name + ": already exists; a key file is never overwritten");
        fail_system(name, "cannot create key file", errno);
    }
    // The umask can only take bits away; set exactly 0600 whatever it is.
    bool written = ::fchmod(descriptor, 0600) == 0;
    int error_number = written ? 0 : errno;
    for (std::size_t done = 0; written && done < length;) {
        const ssize_t put = ::write(descriptor, text + done, length - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            written = false;
            error_number = errno;
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    if (written && ::fsync(descriptor) != 0) {
        written = false;
        error_number = errno;
    }
    if (::close(descriptor) != 0 && written) {
        written = false;
        error_number = errno;
    }
    if (!written) {
        ::unlink(path.c_str());
        fail_system(name, "cannot write key file", error_number);
    }
}

}  // namespace ri3zed::cli

// The arguments are the process's own, so --key's digits are wiped where
// other users of the machine read them (/proc/PID/cmdline, ps).
int main(int argc, char** argv) { return ri3zed::cli::run_command(argc, argv); }
