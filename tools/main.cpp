// The ri3zed command: the library's transforms over files and pipes, and
// key-file tooling, for the people who deploy the library. Every transform
// goes through the library's exported functions: those of the shared library
// on POSIX, those linked into ri3zed.exe on Windows. main() itself is in
// the platform files (platform/posix/process.cpp, wmain() in
// platform/windows/process.cpp).

#include <Ri3zed.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <new>
#include <string>

#include "command_line.hpp"
#include "des_key.hpp"
#include "failure.hpp"
#include "key_file_commands.hpp"
#include "platform/platform.hpp"
#include "platform/system.hpp"
#include "stream_transform.hpp"

namespace ri3zed::cli {
namespace {

using DesFunction = std::int32_t (*)(const unsigned char*, std::int32_t, unsigned char*,
                                     const unsigned char*);
using ZuFunction = std::int32_t (*)(const unsigned char*, std::int32_t, unsigned char*,
                                    std::int32_t);

// Whether an -i or -o path stands for standard input or output.
bool names_standard_stream(const std::string& path) { return path.empty() || path == "-"; }

// Throw Failure (runtime) when standard input or output was closed at start:
// called before anything is read from it or computed for it. hint ends the
// message ("" or, for example, "; give the input with -i").
void require_standard_input(const char* hint) {
    if (standard_stream_was_closed(0)) fail(std::string("standard input is closed") + hint);
}

void require_standard_output(const char* hint) {
    if (standard_stream_was_closed(1)) fail(std::string("standard output is closed") + hint);
}

// Called once the output is complete and before it is put in place: a
// failure there still leaves no output file.
using BeforeCommit = std::function<void()>;

void run_transform(const Invocation& invocation, const ChunkTransform& transform,
                   const BeforeCommit& before_commit = {}) {
    if (names_standard_stream(invocation.output)) {
        require_standard_output("; give the output file with -o");
    }
    if (names_standard_stream(invocation.input)) require_standard_input("; give the input with -i");
    InputFile input(invocation.input);
    OutputFile output(invocation.output);
    // Written straight into the file being read (`-i X >> X`), the output
    // would be read again as input and grow the file without end. A new
    // file put in place (`-i X -o X`) is safe. Where the system cannot say
    // which file one of them is (Wine, for a standard stream that a POSIX
    // shell redirected), the run is refused rather than risk it.
    const FileIdentity read = input.identity();
    const FileIdentity written = output.identity();
    if (output.writes_directly() && same_regular_file(read, written)) {
        fail(output.name() +
             ": is also the input, and would grow without end; write to "
             "another file, or name the input with -o to replace it");
    }
    if (output.writes_directly() && may_be_same_file(read, written)) {
        fail(output.name() +
             ": the system cannot tell whether it is also the input, which would then grow "
             "without end; write to another file with -o");
    }
    // Without --jobs, a thread for each processor the command may use.
    const unsigned jobs =
        invocation.jobs != 0 ? invocation.jobs : std::min(usable_processor_count(), max_jobs);
    const std::uint64_t input_size =
        transform_stream(input, output, invocation.hex, jobs, transform);
    input.close();
    if (before_commit) before_commit();
    output.commit();
    // Cipher text is whole blocks, so a decryption input that is not was cut
    // short or is no cipher text; the library decrypts its last block
    // completed with pad bytes all the same, and the output says nothing.
    const bool decrypts =
        invocation.command == Command::des_dec || invocation.command == Command::zu_dec;
    if (decrypts && input_size % 8 != 0) {
        print_text(stderr, "ri3zed: warning: " + input.name() + ": " + std::to_string(input_size) +
                               " bytes, not a whole number of 8-byte cipher blocks (cut short?); "
                               "the last block was completed with pad bytes and decrypted\n");
    }
}

void run_des(const Invocation& invocation, DesFunction function) {
    DesKey key;
    if (invocation.key_text != nullptr) {
        key_from_argument(invocation.key_text, key);
    } else {
        if (names_standard_stream(invocation.input) && is_standard_input(invocation.key_file)) {
            fail_usage("--key-file reads standard input here, so the data must come with -i");
        }
        key_from_file(invocation.key_file, key);
    }
    run_transform(invocation, [&](unsigned char* data, std::int32_t length) {
        return function(data, length, data, key.bytes);
    });
}

// The library reports unusable key material only as -1, so the command asks
// its own copy of the library's reader and parser why, for the message.
[[noreturn]] void fail_key_material(const Invocation& invocation) {
    const std::string path = library_key_file_path();
    const char* origin = invocation.keys_given ? "the --keys path" : library_key_file_origin();
    try {
        check_key_file(path, origin);
    } catch (const Failure& failure) {
        fail(std::string("key material unavailable: ") + failure.what());
    }
    fail("key material unavailable: the library refused the keys in " + shown(path, origin));
}

// --index auto's report: the index is known from nothing else, so a run
// that cannot report it has lost what zu-dec needs, and fails.
void report_index(std::int32_t index) {
    std::clearerr(stderr);
    print_text(stderr, "ri3zed: index " + std::to_string(index) + "\n");
    if (std::fflush(stderr) != 0 || std::ferror(stderr)) {
        fail("cannot report the index on standard error");
    }
}

void run_zu(const Invocation& invocation, ZuFunction function) {
    if (invocation.index_auto && standard_stream_was_closed(2)) {
        fail("standard error is closed, where --index auto reports the index; give --index N");
    }
    // The library reads its key setting at the first triple-DES call, so
    // --keys must be in the environment before the probe below.
    if (invocation.keys_given) use_key_file_for_run(invocation.keys);
    const std::int32_t index = invocation.index_auto ? GetIndexKey() : invocation.index;

    // An empty input makes no call that needs the keys, so check once here
    // that they are usable: missing keys fail every run the same way, and
    // before any input is read or output created.
    unsigned char probe[8] = {};
    const std::int32_t probed = function(probe, sizeof probe, probe, index);
    wipe(probe);
    if (probed < 0) fail_key_material(invocation);

    // The index is reported only for a run that succeeds: once the output is
    // complete, and before -o puts it in place, so that a report that cannot
    // be written leaves no output file that no one could decrypt.
    const auto transform = [&](unsigned char* data, std::int32_t length) {
        return function(data, length, data, index);
    };
    if (invocation.index_auto) {
        run_transform(invocation, transform, [index] { report_index(index); });
    } else {
        run_transform(invocation, transform);
    }
}

void run(const Invocation& invocation) {
    switch (invocation.command) {
        case Command::des_enc:
        case Command::des_dec:
            run_des(invocation, invocation.command == Command::des_enc ? DesEnc : DesDec);
            break;
        case Command::zu_enc:
        case Command::zu_dec:
            run_zu(invocation, invocation.command == Command::zu_enc ? ZuEnc : ZuDec);
            break;
        case Command::index:
            require_standard_output("");
            std::printf("%d\n", static_cast<int>(GetIndexKey()));
            break;
        case Command::keys_new:
            for (const std::string& warning : write_new_key_file(invocation.output)) {
                print_text(stderr, "ri3zed: warning: " + warning + "\n");
            }
            break;
        case Command::keys_check: {
            require_standard_output("");
            const bool named = !invocation.check_path.empty();
            const std::string path = named ? invocation.check_path : library_key_file_path();
            const char* origin = named ? "the keys check path" : library_key_file_origin();
            const CheckedKeyFile checked = check_key_file(path, origin);
            for (const std::string& warning : key_file_permission_warnings(path, origin)) {
                print_text(stderr, "ri3zed: warning: " + warning + "\n");
            }
            print_text(stdout, shown(path, origin) + ": " + std::to_string(checked.entries) +
                                   " entries, index keys 0 to 31 and second\n");
            print_text(stdout, "key check value " + checked.check_value + "\n");
            break;
        }
        case Command::keys:
        case Command::none:
            break;
    }
}

int main_with_status(int argc, char** argv) {
    const Invocation invocation = parse_command_line(argc, argv);
    if (invocation.version || invocation.help) require_standard_output("");
    if (invocation.version) {
        std::printf("ri3zed %s\n", RI3ZED_VERSION);
    } else if (invocation.help) {
        std::fputs(help_text(invocation.command), stdout);
    } else {
        run(invocation);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail("cannot write standard output");
    return static_cast<int>(ExitStatus::done);
}

}  // namespace

int run_command(int argc, char** argv) {
    // Before anything else can open a file and take the number 0, 1 or 2.
    secure_standard_streams();
    try {
        return main_with_status(argc, argv);
    } catch (const Failure& failure) {
        print_text(stderr, std::string("ri3zed: ") + failure.what() + "\n");
        return static_cast<int>(failure.status());
    } catch (const std::bad_alloc&) {
        std::fputs("ri3zed: out of memory\n", stderr);
    } catch (const std::exception& error) {
        print_text(stderr, std::string("ri3zed: ") + error.what() + "\n");
    }
    return static_cast<int>(ExitStatus::failure);
}

}  // namespace ri3zed::cli
