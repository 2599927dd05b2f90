// The process on Windows: its entry point, which takes the arguments as
// UTF-16, its environment, random bytes from BCryptGenRandom, and the
// processors it may run on.

#include <windows.h>

// After windows.h, whose types they use: the system's random generator, and
// the C library's copies of the command line, _acmdln and _wcmdln.
#include <bcrypt.h>
#include <corecrt_startup.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "platform/platform.hpp"
#include "platform/system.hpp"
#include "shown_value.hpp"

namespace ri3zed::cli {

// ---------------------------------------------------------------------------
// The environment and random bytes

bool set_environment_variable(const char* name, const std::string& value) {
    return SetEnvironmentVariableW(system_text(name).c_str(), system_text(value).c_str()) != 0;
}

bool system_random_bytes(unsigned char* bytes, std::size_t size) noexcept {
    // The system's generator never waits.
    return fill_random(bytes, size);
}

bool fill_random(unsigned char* bytes, std::size_t size) noexcept {
    // It takes a ULONG count: more goes in pieces.
    while (size > 0) {
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, ULONG_MAX));
        if (!BCRYPT_SUCCESS(
                BCryptGenRandom(nullptr, bytes, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            return false;
        }
        bytes += piece;
        size -= piece;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Processors

unsigned usable_processor_count() noexcept {
    // The mask covers the processor group the process runs in, which is all
    // of them on a machine of up to 64 processors.
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
        process_mask != 0) {
        unsigned count = 0;
        for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
        return count;
    }
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return system.dwNumberOfProcessors > 0 ? system.dwNumberOfProcessors : 1;
}

}  // namespace ri3zed::cli

// ---------------------------------------------------------------------------
// wmain: the arguments as Windows gives them, UTF-16, whatever the ANSI code
// page, turned into the UTF-8 that the rest of the command works in.

namespace {

// Other processes read the command line from this process's own copy (Task
// Manager, wmic), as they read argv on POSIX. When an argument may be a key
// (by the rule that keeps keys out of messages), that copy, its ANSI twin and
// the C library's copies are wiped once the arguments are in UTF-8, where
// --key's digits are wiped in turn once decoded.
void wipe_text(wchar_t* text) {
    if (text != nullptr) ri3zed::wipe(text, std::wcslen(text) * sizeof(wchar_t));
}
void wipe_text(char* text) {
    if (text != nullptr) ri3zed::wipe(text, std::strlen(text));
}

void wipe_command_line(int argc, wchar_t** argv) {
    for (int i = 0; i < argc; ++i) wipe_text(argv[i]);
    wipe_text(GetCommandLineW());
    wipe_text(GetCommandLineA());
    wipe_text(_wcmdln);
    wipe_text(_acmdln);
}

}  // namespace

int wmain(int argc, wchar_t** wide_argv) {
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    bool may_hold_key = false;
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(ri3zed::cli::utf8_text(wide_argv[i]));
        may_hold_key = may_hold_key || ri3zed::cli::looks_like_key(arguments.back());
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (may_hold_key) wipe_command_line(argc, wide_argv);

    const int status = ri3zed::cli::run_command(argc, argv.data());
    for (std::string& argument : arguments) ri3zed::wipe(argument.data(), argument.size());
    return status;
}
