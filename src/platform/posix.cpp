// The platform seam on Linux and the other POSIX systems.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <string.h>  // explicit_bzero, memset_s
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "platform/platform.hpp"

namespace ri3zed {

// ---------------------------------------------------------------------------
// Wiping: on 32-bit x86 the processor's string store; elsewhere the C
// library's guaranteed wipe where there is one (the build checks for it),
// else a memset the compiler cannot prove to be one.

#if defined(__GNUC__) && defined(__i386__)
#define RI3ZED_WIPE_BY_STRING_STORE 1
#endif

#if !defined(RI3ZED_WIPE_BY_STRING_STORE) && !defined(RI3ZED_HAVE_EXPLICIT_BZERO) && \
    !defined(RI3ZED_HAVE_MEMSET_S)
namespace {
// The pointer is read afresh at each call, so the compiler cannot know which
// function it calls, nor drop the stores as dead.
using ZeroFill = void* (*)(void*, int, std::size_t);
constinit volatile ZeroFill zero_fill = std::memset;
}  // namespace
#endif

void wipe(void* data, std::size_t size) noexcept {
#if defined(RI3ZED_WIPE_BY_STRING_STORE)
    // 32-bit x86: rep stosb, the processor's fast string store. glibc's
    // explicit_bzero takes its plain 32-bit memset there, a few bytes a
    // cycle, which at 8 bytes made the wipes a seventh of a call. An asm the
    // compiler cannot see into is never dropped.
    __asm__ __volatile__("rep stosb" : "+D"(data), "+c"(size) : "a"(0) : "memory");
#elif defined(RI3ZED_HAVE_EXPLICIT_BZERO)
    // glibc, musl and the BSDs promise that explicit_bzero survives optimisation.
    explicit_bzero(data, size);
#elif defined(RI3ZED_HAVE_MEMSET_S)
    memset_s(data, size, 0, size);
#else
    zero_fill(data, 0, size);
#endif
}

// ---------------------------------------------------------------------------
// The load lock

namespace {

// The lock is a word holding the process ID of the process one of whose
// threads holds it, 0 when it is free, rather than a mutex: a child forked
// while a thread of its parent holds a mutex inherits it held by a thread
// that does not exist in the child, and waits for it for ever. Fork handlers
// (pthread_atfork) cannot close that gap: they would be registered at the
// first call, and glibc lets a registration slip in between the prepare
// handlers it runs and the fork itself.
//
// The word lives in a page of its own that the kernel zeroes in every child
// (MADV_WIPEONFORK, Linux 4.14 and later), mapped at the first look: a child
// always starts with the lock free, whatever its process ID. A process ID
// alone cannot tell a child from its parent when both are process 1, each of
// its own PID namespace (a container's init starting a sandboxed child with
// unshare --pid). Where the system has no such page, the word is a variable
// of the library's and the process ID does the telling: a child sees that
// the holder is none of its own threads and takes the lock over. Either way,
// whatever the holder left half-written, the child's own read writes again
// from the start. Constant-initialised: nothing runs at load.
using LockWord = std::atomic<pid_t>;
constinit LockWord lock_word_fallback{0};
constinit std::atomic<LockWord*> lock_word_in_use{nullptr};

LockWord* map_wiped_on_fork_word() noexcept {
#if defined(MADV_WIPEONFORK)
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return nullptr;
    const auto size = static_cast<std::size_t>(page_size);
    void* page = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return nullptr;
    if (madvise(page, size, MADV_WIPEONFORK) != 0) {
        munmap(page, size);
        return nullptr;
    }
    // A zeroed page holds a free lock word.
    return static_cast<LockWord*>(page);
#else
    return nullptr;
#endif
}

// The one word every thread of the process locks: the first thread to get
// here chooses it, and the others take its choice, so that a mapping that
// fails for one thread (out of memory) cannot leave two threads on two words.
LockWord& lock_word() noexcept {
    LockWord* chosen = lock_word_in_use.load(std::memory_order_acquire);
    if (chosen != nullptr) return *chosen;
    LockWord* mine = map_wiped_on_fork_word();
    LockWord* offered = mine != nullptr ? mine : &lock_word_fallback;
    if (lock_word_in_use.compare_exchange_strong(chosen, offered, std::memory_order_acq_rel,
                                                 std::memory_order_acquire)) {
        return *offered;
    }
    if (mine != nullptr) munmap(mine, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
    return *chosen;
}

// Waiting is rare (another thread is reading the key file, for some hundreds
// of microseconds), so it yields at first and then sleeps in short steps
// rather than keep a core busy behind a slow disk.
void wait_for_the_holder(int attempt) noexcept {
    if (attempt < 64) {
        sched_yield();
        return;
    }
    struct timespec pause {
        0, 100'000  // 100 us
    };
    nanosleep(&pause, nullptr);
}

// One attempt at the lock: free, or held in the process this one was forked
// from, where no thread will ever release it and one thread of this process
// takes it over.
bool take_load_lock(LockWord& word, pid_t self) noexcept {
    pid_t holder = 0;
    if (word.compare_exchange_strong(holder, self, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
        return true;
    }
    return holder != self && word.compare_exchange_strong(holder, self, std::memory_order_acquire,
                                                          std::memory_order_relaxed);
}

}  // namespace

void acquire_load_lock() noexcept {
    LockWord& word = lock_word();
    const pid_t self = getpid();
    for (int attempt = 0; !take_load_lock(word, self); ++attempt) wait_for_the_holder(attempt);
}

bool try_acquire_load_lock() noexcept { return take_load_lock(lock_word(), getpid()); }

void release_load_lock() noexcept { lock_word().store(0, std::memory_order_release); }

// ---------------------------------------------------------------------------
// Paths

namespace {

// Copies the NUL-terminated text into path; false when it does not fit.
bool copy_path(const char* text, PathChar* path, std::size_t capacity) noexcept {
    const std::size_t size = std::strlen(text);
    if (size >= capacity) return false;
    std::memcpy(path, text, size + 1);
    return true;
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

// A digit of a number the kernel writes: decimal, or lowercase hexadecimal.
int digit_value(int byte, unsigned base) noexcept {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (base == 16 && byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    return -1;
}

// Reads a number in base and returns the byte after it. valid is cleared
// when there is no digit or the number does not fit in Number.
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
bool read_mapped_file(MapsReader& maps, MappedFile& file, PathChar* path,
                      std::size_t capacity) noexcept {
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
        if (byte == end_of_input || size + 1 >= capacity) return false;
        path[size++] = static_cast<char>(byte);
    }
    path[size] = '\0';
    return true;
}

// The file the kernel records for the mapping that holds address, from
// /proc/self/maps. False when /proc cannot be read or no line with a file
// holds the address.
bool find_mapped_file(std::uintptr_t address, MappedFile& file, PathChar* path,
                      std::size_t capacity) noexcept {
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
            found = read_mapped_file(maps, file, path, capacity);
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
// outside this process's root names some other file or none. A path is
// taken as it stands only when it leads to the very file mapped (same device
// and inode).
bool names_mapped_file(const char* path, const MappedFile& file) noexcept {
    struct stat status {};
    return stat(path, &status) == 0 && major(status.st_dev) == file.device_major &&
           minor(status.st_dev) == file.device_minor &&
           static_cast<std::uint64_t>(status.st_ino) == file.inode;
}

// Whether the kernel's record is of a file deleted since it was mapped, and
// then the record without its " (deleted)" mark. An upgrade renames a new
// library over the old one while hosts still run the old: the folder the old
// one was mapped from is still the folder the library was loaded from. A
// record holding a backslash is not taken: it may be an escaped newline, and
// then its text names no real folder.
bool was_deleted(PathChar* path) noexcept {
    constexpr char deleted_mark[] = " (deleted)";
    constexpr std::size_t mark_size = sizeof deleted_mark - 1;
    const std::size_t size = std::strlen(path);
    if (size <= mark_size || std::strcmp(path + size - mark_size, deleted_mark) != 0 ||
        std::strchr(path, '\\') != nullptr) {
        return false;
    }
    path[size - mark_size] = '\0';
    return true;
}

// The module's first mapping: the one that starts at its base and holds its
// file from offset 0 (ELF header and program headers first), as the dynamic
// loader mapped it.
struct FirstMapping {
    const void* address_in_module = nullptr;
    std::uintptr_t page = 0;  // the system's page size
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::size_t file_bytes = 0;  // the bytes of the file mapped from start
};

int find_first_mapping(dl_phdr_info* module, std::size_t, void* data) noexcept {
    auto& mapping = *static_cast<FirstMapping*>(data);
    const auto address = reinterpret_cast<std::uintptr_t>(mapping.address_in_module);
    bool holds_address = false;
    const ElfW(Phdr)* first = nullptr;
    for (ElfW(Half) i = 0; i < module->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = module->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const std::uintptr_t start = module->dlpi_addr + segment.p_vaddr;
        if (address >= start && address - start < segment.p_memsz) holds_address = true;
        if (segment.p_offset == 0) first = &segment;
    }
    if (!holds_address) return 0;
    if (first != nullptr) {
        const std::uintptr_t start = module->dlpi_addr + first->p_vaddr;
        mapping.start = start & ~(mapping.page - 1);
        mapping.end = (start + first->p_filesz + mapping.page - 1) & ~(mapping.page - 1);
        mapping.file_bytes = first->p_filesz;
    }
    return 1;
}

// "/proc/self/map_files/START-END" for the mapping, into name.
void map_files_name(const FirstMapping& mapping, char (&name)[64]) noexcept {
    constexpr char prefix[] = "/proc/self/map_files/";
    std::memcpy(name, prefix, sizeof prefix - 1);
    std::size_t at = sizeof prefix - 1;
    const auto append_hex = [&](std::uintptr_t value) {
        char digits[2 * sizeof value];
        std::size_t count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value & 15];
            value >>= 4;
        } while (value != 0);
        while (count > 0) name[at++] = digits[--count];
    };
    append_hex(mapping.start);
    name[at++] = '-';
    append_hex(mapping.end);
    name[at] = '\0';
}

// Whether the file at path starts with the bytes mapped at image (size of
// them): the module's ELF header, program headers and what follows, which
// the loader maps unchanged. A file that does is the module's own file, or a
// copy of it; anything else (another file at that path, as a process that
// changed its root after loading sees) is not.
bool starts_with_image(const char* path, const unsigned char* image, std::size_t size) noexcept {
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) return false;
    struct stat status {};
    bool same = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    unsigned char piece[256];
    for (std::size_t done = 0; same && done < size;) {
        const std::size_t want = size - done < sizeof piece ? size - done : sizeof piece;
        const ssize_t got = pread(descriptor, piece, want, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        same = got > 0 && std::memcmp(piece, image + done, static_cast<std::size_t>(got)) == 0;
        if (same) done += static_cast<std::size_t>(got);
    }
    close(descriptor);
    return same;
}

// The module's file as the kernel names its first mapping in
// /proc/self/map_files (readable by the process itself since Linux 4.3): one
// lookup, however many mappings the process has, where /proc/self/maps
// lists them all (tens of milliseconds for tens of thousands). The link's
// text is the path itself, unescaped. It is taken only when it is absolute,
// not marked deleted, and leads to a file that starts as the mapping does;
// false otherwise, and the caller reads /proc/self/maps instead.
bool mapped_file_by_map_files(const void* address_in_module, PathChar* path,
                              std::size_t capacity) noexcept {
    FirstMapping mapping;
    mapping.address_in_module = address_in_module;
    mapping.page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    if (dl_iterate_phdr(find_first_mapping, &mapping) == 0 || mapping.end <= mapping.start) {
        return false;
    }
    char name[64];
    map_files_name(mapping, name);
    const ssize_t size = readlink(name, path, capacity);
    if (size <= 0 || static_cast<std::size_t>(size) >= capacity) return false;
    path[size] = '\0';
    if (path[0] != '/' || was_deleted(path)) return false;
    // The first page holds the headers; more would only cost reading.
    // The loader gives where a module lies as an integer (dlpi_addr).
    const auto* image =
        reinterpret_cast<const unsigned char*>(  // NOLINT(performance-no-int-to-ptr)
            mapping.start);
    return starts_with_image(path, image, std::min<std::size_t>(mapping.file_bytes, mapping.page));
}

}  // namespace

VariableStatus path_from_variable(const PathChar* name, PathChar* path,
                                  std::size_t capacity) noexcept {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return VariableStatus::unset;
    return copy_path(value, path, capacity) ? VariableStatus::set : VariableStatus::too_long;
}

bool module_file_path(const void* address_in_module, PathChar* path,
                      std::size_t capacity) noexcept {
    // The kernel's record of the mapping names the module's file by an
    // absolute path, whatever the working folder was when the host loaded it
    // and is now; for a file deleted or replaced since, it still names the
    // folder. The one record through map_files where it will do; else the
    // whole list.
    if (mapped_file_by_map_files(address_in_module, path, capacity)) return true;
    MappedFile file;
    if (find_mapped_file(reinterpret_cast<std::uintptr_t>(address_in_module), file, path,
                         capacity) &&
        (names_mapped_file(path, file) || was_deleted(path))) {
        return true;
    }
    // Without /proc, or when its record cannot be trusted: the file as the
    // loader found it, but only an absolute name. A relative one was relative
    // to the working folder at load time, and read now it would name a file
    // in whatever folder the host has moved to since.
    Dl_info module{};
    if (dladdr(address_in_module, &module) == 0 || module.dli_fname == nullptr ||
        module.dli_fname[0] != '/') {
        return false;
    }
    return copy_path(module.dli_fname, path, capacity);
}

// ---------------------------------------------------------------------------
// Reading a bounded file

namespace {

FileRead failed(FileReadStatus status, int system_error) noexcept {
    FileRead result;
    result.status = status;
    result.system_error = system_error;
    return result;
}

FileReadStatus status_for_open_error(int error) noexcept {
    return error == ENOENT || error == ENOTDIR ? FileReadStatus::not_found
                                               : FileReadStatus::unreadable;
}

// Reads the open file to its end, or to one byte past capacity.
void read_to_end(int descriptor, char* buffer, std::size_t capacity, FileRead& result) noexcept {
    for (;;) {
        char probe;
        const bool full = result.length == capacity;
        const ssize_t got =
            full ? read(descriptor, &probe, 1)
                 : read(descriptor, buffer + result.length, capacity - result.length);
        if (got < 0) {
            if (errno == EINTR) continue;
            result.status = FileReadStatus::unreadable;
            result.system_error = errno;
            return;
        }
        if (got == 0) return;
        if (full) {
            result.status = FileReadStatus::too_large;
            return;
        }
        result.length += static_cast<std::size_t>(got);
    }
}

// Whether the open file is a kind that is read: a regular file or, when
// pipes are read, a FIFO. Where the type was looked at before opening
// (looked_at), it must still be that type, not a file put in its place
// between the look and the open.
bool is_read_kind(mode_t opened, bool pipes, mode_t looked_at) noexcept {
    const mode_t type = opened & S_IFMT;
    if (!pipes) return type == S_IFREG;
    return (type == S_IFREG || type == S_IFIFO) && type == (looked_at & S_IFMT);
}

}  // namespace

FileRead read_bounded_file(const PathChar* path, FileKinds kinds, char* buffer,
                           std::size_t capacity) noexcept {
    const bool pipes = kinds == FileKinds::regular_or_pipe;
    // O_NONBLOCK keeps a FIFO that is not to be read from stalling the caller
    // until a writer shows up; the file-type check below then refuses it.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    struct stat named {};
    if (pipes) {
        // The type is looked at before opening: a FIFO is opened as a reader
        // opens one, waiting for its writer, and nothing else is opened at all.
        if (stat(path, &named) != 0) {
            const int error = errno;
            return failed(status_for_open_error(error), error);
        }
        if (S_ISFIFO(named.st_mode)) {
            flags &= ~O_NONBLOCK;
        } else if (!S_ISREG(named.st_mode)) {
            return failed(FileReadStatus::not_regular_file, 0);
        }
    }
    const int descriptor = open(path, flags);
    struct stat status {};
    if (descriptor < 0) {
        const int error = errno;
        if (status_for_open_error(error) == FileReadStatus::not_found) {
            return failed(FileReadStatus::not_found, error);
        }
        // A socket cannot be opened at all (ENXIO): say what it is rather
        // than that it cannot be read.
        return stat(path, &status) == 0 && !S_ISREG(status.st_mode)
                   ? failed(FileReadStatus::not_regular_file, error)
                   : failed(FileReadStatus::unreadable, error);
    }
    FileRead result;
    result.status = FileReadStatus::ok;
    if (fstat(descriptor, &status) != 0) {
        result = failed(FileReadStatus::unreadable, errno);
    } else if (!is_read_kind(status.st_mode, pipes, named.st_mode)) {
        result = failed(FileReadStatus::not_regular_file, 0);
    } else if (S_ISREG(status.st_mode) && status.st_size > static_cast<off_t>(capacity)) {
        result = failed(FileReadStatus::too_large, 0);
    } else {
        // st_size may be stale, and a pipe has none: the read decides.
        read_to_end(descriptor, buffer, capacity, result);
    }
    close(descriptor);
    return result;
}

// ---------------------------------------------------------------------------
// The clock

std::uint64_t calendar_seconds() noexcept { return static_cast<std::uint64_t>(std::time(nullptr)); }

std::uint64_t steady_milliseconds() noexcept {
    // CLOCK_MONOTONIC is read in user space (the vDSO) on Linux: a few
    // nanoseconds, so every refused call can afford it.
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace ri3zed
