#include "key_file_commands.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "failure.hpp"
#include "hex_text.hpp"
#include "keys/key_file.hpp"
#include "platform/platform.hpp"

namespace ri3zed::cli {
namespace {

// Key file text and the parsed keys, wiped however the check ends.
struct KeyFileContents {
    char text[max_key_file_size] = {};
    std::size_t length = 0;
    KeyMaterial material{};
    ~KeyFileContents() {
        wipe(text);
        wipe(material);
    }
};

// One line per entry: "NAME KEY\n", with the name padded to a column.
constexpr std::size_t line_size = 8 + 2 * des_key_size + 1;
constexpr char header[] =
    "# Ri3zed key file: one entry per line, \"NAME KEY\". Keep it secret (mode 0600).\n";

struct NewKeyFile {
    KeyMaterial material{};
    char text[sizeof header + key_file_entry_count * line_size] = {};
    std::size_t length = 0;
    ~NewKeyFile() {
        wipe(material);
        wipe(text);
    }

    void append_entry(const char* name, const unsigned char* key) noexcept {
        const int written = std::snprintf(text + length, sizeof text - length, "%-8s", name);
        length += static_cast<std::size_t>(written);
        hex_text::encode(key, des_key_size, text + length);
        length += std::size_t{2} * des_key_size;
        text[length++] = '\n';
    }
};

// "group", "others" or "group and others", for the permission messages.
std::string group_and_others(bool group, bool others) {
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
    const char* named = std::getenv(key_file_variable);
    if (named != nullptr && *named != '\0') return located;  // shown as the user wrote it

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

const char* library_key_file_origin() {
    const char* named = std::getenv(key_file_variable);
    return named != nullptr && *named != '\0' ? key_file_variable
                                              : "the key file beside the library";
}

int check_key_file(const std::string& path, const char* origin) {
    const std::string name = shown(path, origin);
    auto contents = std::make_unique<KeyFileContents>();
    const KeyFileReadStatus status = read_key_file(path.c_str(), contents->text, contents->length);
    if (status != KeyFileReadStatus::ok) fail(name + ": " + describe(status));
    KeyFileError error;
    if (!parse_key_file(std::string_view(contents->text, contents->length), contents->material,
                        error)) {
        std::string reason = error.reason;
        if (error.missing_entry >= 0 && error.missing_entry < index_key_count) {
            reason.push_back(' ');
            reason += std::to_string(error.missing_entry);
        }
        fail(name + ":" + std::to_string(error.line) + ": " + reason);
    }
    return key_file_entry_count;
}

std::string key_file_permission_warning(const std::string& path, const char* origin) {
    const std::string name = shown(path, origin);
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) fail_system(name, "cannot read its mode", errno);
    const mode_t mode = status.st_mode;
    if ((mode & (S_IWGRP | S_IWOTH)) != 0) {
        fail(name + ": writable by " +
             group_and_others((mode & S_IWGRP) != 0, (mode & S_IWOTH) != 0) +
             ", who could swap the keys; only its owner may write it (chmod 600)");
    }
    if ((mode & (S_IRGRP | S_IROTH)) != 0) {
        return name + ": readable by " +
               group_and_others((mode & S_IRGRP) != 0, (mode & S_IROTH) != 0) +
               "; a key file is a secret for its owner alone (chmod 600)";
    }
    return {};
}

void write_new_key_file(const std::string& path) {
    const std::string name = shown(path, "the -o path");
    auto file = std::make_unique<NewKeyFile>();
    if (RAND_bytes(&file->material.index_keys[0][0], sizeof file->material.index_keys) != 1 ||
        RAND_bytes(file->material.second_key, sizeof file->material.second_key) != 1) {
        fail("the random generator failed; no key file written");
    }
    std::memcpy(file->text, header, sizeof header - 1);
    file->length = sizeof header - 1;
    for (int entry = 0; entry < index_key_count; ++entry) {
        file->append_entry(std::to_string(entry).c_str(), file->material.index_keys[entry]);
    }
    file->append_entry("second", file->material.second_key);

    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        if (errno == EEXIST) fail(name + ": already exists; a key file is never overwritten");
        fail_system(name, "cannot create key file", errno);
    }
    // The umask can only take bits away; set exactly 0600 whatever it is.
    bool written = ::fchmod(descriptor, 0600) == 0;
    int error_number = written ? 0 : errno;
    for (std::size_t done = 0; written && done < file->length;) {
        const ssize_t put = ::write(descriptor, file->text + done, file->length - done);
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
