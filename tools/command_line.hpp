#pragma once

#include <cstdint>
#include <string>

namespace ri3zed::cli {

// keys stands for "keys" without an action, which only asks for help.
enum class Command { none, des_enc, des_dec, zu_enc, zu_dec, index, keys_new, keys_check, keys };

// What the command line asks for, checked against the command's options.
struct Invocation {
    Command command = Command::none;
    bool help = false;     // --help: about command, or about all of them for none
    bool version = false;  // --version

    // --key: points at the digits inside argv, so that they can be wiped
    // there once decoded (and vanish from the process's visible arguments).
    char* key_text = nullptr;
    std::string key_file;  // --key-file PATH

    bool index_given = false;
    bool index_auto = false;  // --index auto (zu-enc only)
    std::int32_t index = -1;  // --index N, 0..31

    bool keys_given = false;
    std::string keys;  // --keys PATH

    // --jobs N, 1..max_jobs; 0 when not given: as many as the processors
    // the command may use.
    unsigned jobs = 0;

    bool hex = false;        // --hex
    std::string input;       // -i PATH; empty or "-" is standard input
    std::string output;      // -o PATH; empty or "-" is standard output (keys new: required)
    std::string check_path;  // keys check [PATH]; empty: the file the library would read
};

// The most threads --jobs may ask for.
inline constexpr unsigned max_jobs = 1024;

// Parses argv. A malformed command line throws Failure with ExitStatus::usage
// and a message that names the offending option but never repeats a value
// that could be a key.
Invocation parse_command_line(int argc, char** argv);

// The text for --help: for one command, or the overview for Command::none.
const char* help_text(Command command) noexcept;

// The whole command on argv, UTF-8 text as parse_command_line reads it, the
// key digits of --key wiped there once decoded; returns the exit status.
// main() calls it on POSIX, wmain() on Windows (platform/posix/process.cpp,
// platform/windows/process.cpp).
int run_command(int argc, char** argv);

}  // namespace ri3zed::cli
