// The output on POSIX: standard output, a stream or device written as it is,
// or a new file put in place of -o when the run succeeds.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "failure.hpp"
#include "platform/posix/files.hpp"
#include "platform/posix/kept_permissions.hpp"
#include "platform/posix/signals.hpp"
#include "platform/system.hpp"
#include "platform/temporary_name.hpp"

namespace ri3zed::cli {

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

    if (exists) keep_permissions(descriptor_, existing, attributes, name_);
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

}  // namespace ri3zed::cli
