// wmain: the arguments as Windows gives them, UTF-16, whatever the ANSI code
// page, turned into the UTF-8 that the rest of the command works in.

#include <windows.h>

// After windows.h, which defines what it needs: the C library's copies of
// the command line, _acmdln and _wcmdln.
#include <corecrt_startup.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "failure.hpp"
#include "platform/platform.hpp"
#include "system_text.hpp"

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
