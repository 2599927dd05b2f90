#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "keys/key_file_location.hpp"

namespace ri3zed {
namespace {

// memmove, as text may already be in path.
bool copy_into(KeyFilePath& path, std::size_t at, const char* text, std::size_t size) noexcept {
    if (at + size >= max_key_file_path) return false;
    std::memmove(path.text + at, text, size);
    path.text[at + size] = '\0';
    return true;
}

// Ri3zed.keys in the folder of file: everything up to its last slash, or the
// current folder if there is none. file may be path itself.
bool put_key_file_beside(const char* file, KeyFilePath& path) noexcept {
    const char* last_slash = std::strrchr(file, '/');
    const std::size_t folder_size =
        last_slash == nullptr ? 0 : static_cast<std::size_t>(last_slash - file) + 1;
    return copy_into(path, 0, file, folder_size) &&
           copy_into(path, folder_size, default_key_file_name, sizeof default_key_file_name - 1);
}

constexpr int end_of_input = -1;

// /proc/self/maps one byte at a time, read in small pieces so that neither
// the file's size (hundreds of KiB in a large host) nor a line's length
// matters and nothing is allocated. A read error ends the input as the end
// of the file does.
class MapsReader {
public:
    explicit MapsReader(int descriptor) noexcept : descriptor_(descriptor) {}

    int next() noexcept {
        if (at_ == size_) {
            ssize_t got;
            do {
                got = read(descriptor_, chunk_, sizeof chunk_);
            } while (got < 0 && errno == EINTR);
            if (got <= 0) return end_of_input;
            size_ = static_cast<std::size_t>(got);
            at_ = 0;
        }
        return static_cast<unsigned char>(chunk_[at_++]);
    }

    // Reads up to the byte stop or the end of the line, whichever comes
    // first, and returns the byte it stopped at.
    int skip_to(int stop) noexcept {
        int byte = next();
        while (byte != stop && byte != '\n' && byte != end_of_input) byte = next();
        return byte;
    }

private:
    int descriptor_;
    char chunk_[256];
    std::size_t size_ = 0;
    std::size_t at_ = 0;
};

int digit_value(int byte, unsigned base) noexcept {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (base == 16 && byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    return -1;
}

// Reads a number in base (the kernel writes lowercase hexadecimal) and
// returns the byte after it. valid is cleared when there is no digit or the
// number does not fit in Number.
template <typename Number>
int read_number(MapsReader& maps, unsigned base, Number& value, bool& valid) noexcept {
    value = 0;
    int byte = maps.next();
    int digit = digit_value(byte, base);
    if (digit < 0) valid = false;
    while (digit >= 0) {
        const auto digit_number = static_cast<Number>(digit);
        if (value > (std::numeric_limits<Number>::max() - digit_number) / base) valid = false;
        value = static_cast<Number>(value * base + digit_number);
        byte = maps.next();
        digit = digit_value(byte, base);
    }
    return byte;
}

// The identity of a mapped file as the kernel records it.
struct MappedFile {
    unsigned device_major = 0;
    unsigned device_minor = 0;
    std::uint64_t inode = 0;
};

// Reads the rest of a line of /proc/self/maps after "start-end ":
//   perms offset major:minor inode   path
// into file, and its path into path. False when the line has no path (an
// anonymous mapping has none, or a name in brackets), the path does not fit,
// or the line is not complete.
bool read_mapped_file(MapsReader& maps, MappedFile& file, KeyFilePath& path) noexcept {
    bool valid = maps.skip_to(' ') == ' ' && maps.skip_to(' ') == ' ';  // perms, offset
    int byte = 0;
    if (valid) byte = read_number(maps, 16, file.device_major, valid);
    valid = valid && byte == ':';
    if (valid) byte = read_number(maps, 16, file.device_minor, valid);
    valid = valid && byte == ' ';
    if (valid) byte = read_number(maps, 10, file.inode, valid);
    // The path is padded to a column; a file's path starts with a slash.
    while (valid && byte == ' ') byte = maps.next();
    if (!valid || byte != '/') return false;
    std::size_t size = 0;
    for (; byte != '\n'; byte = maps.next()) {
        if (byte == end_of_input || size + 1 >= max_key_file_path) return false;
        path.text[size++] = static_cast<char>(byte);
    }
    path.text[size] = '\0';
    return true;
}

// The file the kernel records for the mapping that holds address, from
// /proc/self/maps. False when /proc cannot be read or no line with a file
// holds the address.
bool find_mapped_file(std::uintptr_t address, MappedFile& file, KeyFilePath& path) noexcept {
    const int descriptor = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    MapsReader maps(descriptor);
    bool found = false;
    for (;;) {
        bool valid = true;
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        int byte = read_number(maps, 16, start, valid);
        if (valid && byte == '-') byte = read_number(maps, 16, end, valid);
        if (valid && byte == ' ' && start <= address && address < end) {
            // Ranges never overlap: this line is the answer, whatever it says.
            found = read_mapped_file(maps, file, path);
            break;
        }
        if (byte != '\n' && maps.skip_to('\n') != '\n') break;
    }
    close(descriptor);
    return found;
}

// The kernel records the file as it was named when mapped, and that is not
// always a name that can be opened now: a newline in it is written as
// "\012", a file deleted since gets " (deleted)" appended, and a path
// outside this process's root names some other file or none. Only a path
// that leads to the very file mapped (same device and inode) is used.
bool names_mapped_file(const char* path, const MappedFile& file) noexcept {
    struct stat status {};
    return stat(path, &status) == 0 && major(status.st_dev) == file.device_major &&
           minor(status.st_dev) == file.device_minor &&
           static_cast<std::uint64_t>(status.st_ino) == file.inode;
}

}  // namespace

bool locate_key_file(const void* address_in_module, KeyFilePath& path) noexcept {
    if (const char* named = std::getenv(key_file_variable); named != nullptr && *named != '\0') {
        return copy_into(path, 0, named, std::strlen(named));
    }
    // The kernel's record of the mapping names the module's file by an
    // absolute path, whatever the working folder was when the host loaded it
    // and is now.
    MappedFile file;
    if (find_mapped_file(reinterpret_cast<std::uintptr_t>(address_in_module), file, path) &&
        names_mapped_file(path.text, file)) {
        return put_key_file_beside(path.text, path);
    }
    // Without /proc, or when its record cannot be trusted: the file as the
    // loader found it, which is relative to the working folder at load time
    // when the host named it so.
    Dl_info module{};
    if (dladdr(address_in_module, &module) == 0 || module.dli_fname == nullptr) return false;
    return put_key_file_beside(module.dli_fname, path);
}

}  // namespace ri3zed
