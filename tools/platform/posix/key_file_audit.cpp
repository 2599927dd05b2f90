// Who else may use a key file on POSIX, for keys check: its mode, and the
// folders and links on its way that others could replace; and the git work
// tree a new key file lies in, for keys new.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "failure.hpp"
#include "platform/posix/files.hpp"
#include "platform/system.hpp"

namespace ri3zed::cli {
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

std::string git_work_tree_holding(const std::string& path) {
    // Where the file really is: a link on the way may lead into a work tree
    // or out of one, and git keeps a link as a link.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string folder = parent_folder(real);
    std::free(real);
    for (;;) {
        const std::string git = (folder == "/" ? folder : folder + "/") + ".git";
        struct stat status {};
        if (::stat(git.c_str(), &status) == 0 &&
            (S_ISDIR(status.st_mode) || S_ISREG(status.st_mode))) {
            return folder;
        }
        if (folder == "/") return {};
        folder = parent_folder(folder);
    }
}

}  // namespace ri3zed::cli
