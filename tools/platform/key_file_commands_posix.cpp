// The key-file commands on POSIX: the library's key file found through the
// loaded libRi3zed, the key setting in the environment, modes for sharing.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "failure.hpp"
#include "key_file_commands.hpp"
#include "key_file_system.hpp"
#include "keys/key_file.hpp"

namespace ri3zed::cli {
namespace {

// "group", "others" or "group and others", for the permission messages.
std::string group_and_others(bool group, bool others) {
    if (!group && !others) return {};
    if (group && others) return "group and others";
    return group ? "group" : "others";
}

}  // namespace

std::string library_key_file_path() {
    // An address inside libRi3zed, so the folder is that of the library the
    // command runs with, not of the command itself.
    const void* address_in_library = ::dlsym(RTLD_DEFAULT, "DesEnc");
    auto path = std::make_unique<KeyFilePath>();
    if (address_in_library == nullptr || !locate_key_file(address_in_library, *path)) {
        fail("cannot tell where the library's key file is");
    }
    std::string located = path->text;
    if (key_file_variable_set()) return located;           // shown as the user wrote it
    if (configured_key_file() != nullptr) return located;  // as the build names it

    // The loader reports the library as it found it, often through the run
    // path ("bin/../lib"); show the folder the way people know it.
    const std::size_t slash = located.rfind('/');
    if (slash == std::string::npos) return located;
    if (char* folder = ::realpath(located.substr(0, slash + 1).c_str(), nullptr)) {
        located = std::string(folder) + located.substr(slash);
        std::free(folder);
    }
    return located;
}

bool key_file_variable_set() {
    const char* named = std::getenv(key_file_variable);
    return named != nullptr && *named != '\0';
}

void use_key_file_for_run(const std::string& path) {
    if (::setenv(key_file_variable, path.c_str(), 1) != 0) {
        fail("cannot set " + std::string(key_file_variable));
    }
}

KeyFileSharing key_file_sharing(const std::string& path, const std::string& name) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) fail_system(name, "cannot read its mode", errno);
    const mode_t mode = status.st_mode;
    return {group_and_others((mode & S_IRGRP) != 0, (mode & S_IROTH) != 0),
            group_and_others((mode & S_IWGRP) != 0, (mode & S_IWOTH) != 0)};
}

std::string owner_only_remedy(const std::string&) { return "chmod 600"; }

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
