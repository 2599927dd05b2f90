// The key-file commands on POSIX: the library's key file found through the
// loaded libRi3zed, the key setting in the environment, modes for sharing.

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// The kernel's own bound on symbolic links followed in one lookup.
constexpr int most_link_hops = 40;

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
struct FoldersOnTheWay {
    std::vector<std::string> all;
    std::vector<std::string> holding;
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
