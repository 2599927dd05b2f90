// What a replacement for -o keeps of the file it replaces on POSIX (see
// output_file.cpp for when and why).

#include "platform/posix/kept_permissions.hpp"

#include <endian.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "failure.hpp"

namespace ri3zed::cli {
namespace {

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

void keep_permissions(int file, const struct stat& existing, const ExtendedAttributes& attributes,
                      const std::string& name) {
    mode_t mode = keep_owner(file, existing);
    // Until the access list is in place the mode alone decides, so its group
    // bits give the group only what the list gives it.
    if (!attributes.access_list.empty())
        mode = (mode & ~mode_t{S_IRWXG}) | group_bits_of(attributes.access_list);
    if (::fchmod(file, mode) != 0) fail_system(name, "cannot set the output's mode", errno);
    // After the mode, which would otherwise set the list's mask.
    if (!attributes.access_list.empty() &&
        ::fsetxattr(file, access_list_attribute, attributes.access_list.data(),
                    attributes.access_list.size(), 0) != 0) {
        fail_system(name, "cannot keep the output's access list", errno);
    }
    for (const auto& [attribute, value] : attributes.others) {
        ::fsetxattr(file, attribute.c_str(), value.data(), value.size(), 0);
    }
}

}  // namespace ri3zed::cli
