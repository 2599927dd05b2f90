// The process on POSIX: its entry point, its environment, random bytes from
// getrandom(), and the processors it may run on.

#include <sched.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <string>

#include "command_line.hpp"
#include "platform/system.hpp"

namespace ri3zed::cli {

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

}  // namespace ri3zed::cli

// The arguments are the process's own, so --key's digits are wiped where
// other users of the machine read them (/proc/PID/cmdline, ps).
int main(int argc, char** argv) { return ri3zed::cli::run_command(argc, argv); }
