// ri3zed.exe as the administrators who deploy Ri3zed.dll use it, run under
// Windows (or Wine) with its standard streams on pipes: the transforms against
// public known answers and OpenSSL's, binary standard input and output, -o
// putting a new file in place and leaving nothing behind when a run fails or
// is killed, standard output that a POSIX shell redirected under Wine, keys
// new and keys check with access lists, and file names in Cyrillic and CJK.
// Run as "windows_command_test GROUP" with GROUP one of the names in the
// table at the end; ri3zed.exe is the copy beside this program.
// Exit status: the number of failed checks.
//
// Expected cipher text comes from tests/support/des_vectors.hpp (FIPS 81, NIST
// SP 800-17, SP 800-20, SP 800-67) and, for bulk data, from OpenSSL's EVP
// interface in the libcrypto this program links.

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_runner.hpp"
#include "support/des_vectors.hpp"
#include "support/hex.hpp"
#include "support/openssl_reference.hpp"
#include "windows/check.hpp"

namespace ri3zed::windows_command_test {
namespace {

using ri3zed::test::Bytes;
using ri3zed::windows_test::check;

std::string as_string(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes as_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string padded(std::string data, char pad_byte) {
    while (data.size() % 8 != 0) data.push_back(pad_byte);
    return data;
}

std::string padded_hex(std::string hex, const char* pad_digits) {
    while (hex.size() % 16 != 0) hex += pad_digits;
    return hex;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// keys check's report of a file that passes: its entries, then its key check
// value (6 lower-case hexadecimal digits; keys new's keys are random, and the
// POSIX tests check the value against OpenSSL's).
bool is_key_check_report(const std::string& out, const std::string& shown_path) {
    const std::string entries = shown_path + ": 33 entries, index keys 0 to 31 and second\n";
    const std::string value = "key check value ";
    if (out.size() != entries.size() + value.size() + 7 ||
        out.compare(0, entries.size(), entries) != 0 ||
        out.compare(entries.size(), value.size(), value) != 0 || out.back() != '\n') {
        return false;
    }
    return std::all_of(out.end() - 7, out.end() - 1,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The test keys are public vectors, but the rule holds here too: no key text
// in any message the command prints.
bool shows_no_key(const CommandResult& result, const char* key) {
    return !contains(result.out, key) && !contains(result.err, key);
}

// A key file whose entry test_index is first_key under second_key; the other
// entries are fillers, distinct from every vector key, so that a wrong entry
// gives a wrong answer.
constexpr int test_index = 7;

std::string key_file_text(const char* first_key, const char* second_key) {
    std::string text = "# test key file\r\n";
    for (int entry = 0; entry < 32; ++entry) {
        char line[64];
        if (entry == test_index) {
            std::snprintf(line, sizeof line, "%d %s\r\n", entry, first_key);
        } else {
            std::snprintf(line, sizeof line, "%d 5a5b5c5d5e5f60%02x\r\n", entry, entry);
        }
        text += line;
    }
    return text + "second " + second_key + "\r\n";
}

const std::wstring index_argument = std::to_wstring(test_index);

// Data that a text-mode stream would change: Ctrl+Z (end of file to the C
// library), CR LF and lone LF, NUL, and every other byte value.
std::string stream_sensitive_data() {
    std::string data("\x1a\r\n\n\r\x00\x1a\x1a\r\n\xff", 11);
    for (int i = 0; i < 256; ++i) data.push_back(static_cast<char>(i));
    for (int i = 0; i < 40; ++i) data += "\r\n\x1a";
    return data + "\r";  // and a final partial block
}

// ---------------------------------------------------------------------------
// Transforms against known answers and OpenSSL

void known_answers() {
    for (const auto& row : ri3zed::test::des_known_answers) {
        const CommandResult encrypted = run_ri3zed({L"des-enc", L"--key", wide(row.key), L"--hex"},
                                                   std::string(row.plain) + "\n");
        check(encrypted.status == 0 && encrypted.out == std::string(row.cipher) + "\n" &&
                  encrypted.err.empty(),
              row.source, "des-enc --hex gives the known cipher text and a newline");
        const CommandResult decrypted =
            run_ri3zed({L"des-dec", L"--key", wide(row.key), L"--hex"}, row.cipher);
        check(decrypted.status == 0 && decrypted.out == padded_hex(row.plain, "00") + "\n",
              row.source, "des-dec --hex gives the plain text padded with zeros");
    }

    const std::wstring folder = make_folder(L"known-answers");
    for (const auto& row : ri3zed::test::triple_des_known_answers) {
        const std::wstring keys = folder + L"test.keys";
        write_file(keys, key_file_text(row.first_key, row.second_key));
        const CommandResult encrypted = run_ri3zed(
            {L"zu-enc", L"--index", index_argument, L"--keys", keys, L"--hex"}, row.plain);
        check(encrypted.status == 0 && encrypted.out == std::string(row.cipher) + "\n", row.source,
              "zu-enc --hex gives the known cipher text");
        const CommandResult decrypted = run_ri3zed(
            {L"zu-dec", L"--index", index_argument, L"--keys", keys, L"--hex"}, row.cipher);
        check(decrypted.status == 0 && decrypted.out == padded_hex(row.plain, "20") + "\n",
              row.source, "zu-dec --hex gives the plain text padded with spaces");
    }

    const CommandResult short_key =
        run_ri3zed({L"des-enc", L"--key", L"0123456789abcde", L"--hex"}, "00");
    check(short_key.status == 2 && short_key.out.empty() &&
              shows_no_key(short_key, "0123456789abcde"),
          "a --key of 15 digits is a usage error that never shows the digits");
}

// Files across several 1 MiB chunks, with a partial final block, against
// OpenSSL's DES-ECB and DES-EDE-ECB, on one thread and on several.
void bulk_files() {
    const std::wstring folder = make_folder(L"bulk");
    const std::string data = as_string(ri3zed::test::random_bytes((5 << 19) + 3, 81));
    const std::wstring input = folder + L"input.bin";
    write_file(input, data);

    const char* des_key = "0123456789abcdef";
    const std::wstring key_file = folder + L"des.key";
    write_file(key_file, std::string(des_key) + "\r\n");
    const std::string des_expected = as_string(ri3zed::test::evp_des_ecb(
        as_bytes(padded(data, '\0')), ri3zed::test::from_hex(des_key), true));
    const CommandResult des =
        run_ri3zed({L"des-enc", L"--key-file", key_file, L"-i", input, L"-o", folder + L"des.out"});
    check(des.status == 0 && read_file(folder + L"des.out").bytes == des_expected,
          "des-enc over 2.5 MiB from -i to -o equals OpenSSL's DES-ECB");
    const CommandResult des_back = run_ri3zed({L"des-dec", L"--key-file", key_file, L"-i",
                                               folder + L"des.out", L"-o", folder + L"des.back"});
    check(des_back.status == 0 && read_file(folder + L"des.back").bytes == padded(data, '\0'),
          "des-dec gives the 2.5 MiB back, padded with zeros");

    const auto& pair = ri3zed::test::triple_des_known_answers[6];  // SP 800-67 K1, K2
    const std::wstring keys = folder + L"bulk.keys";
    write_file(keys, key_file_text(pair.first_key, pair.second_key));
    const std::string zu_expected = as_string(ri3zed::test::evp_des_ede_ecb(
        as_bytes(padded(data, ' ')), ri3zed::test::from_hex(pair.first_key),
        ri3zed::test::from_hex(pair.second_key), true));
    const CommandResult zu = run_ri3zed({L"zu-enc", L"--index", index_argument, L"--keys", keys,
                                         L"-i", input, L"-o", folder + L"zu.out"});
    check(zu.status == 0 && read_file(folder + L"zu.out").bytes == zu_expected,
          "zu-enc over 2.5 MiB equals OpenSSL's DES-EDE-ECB under the entry and second key");
    const CommandResult zu_back =
        run_ri3zed({L"zu-dec", L"--index", index_argument, L"--keys", keys, L"-i",
                    folder + L"zu.out", L"-o", folder + L"zu.back"});
    check(zu_back.status == 0 && read_file(folder + L"zu.back").bytes == padded(data, ' '),
          "zu-dec gives the 2.5 MiB back, padded with spaces");

    // The same bytes on several threads, from a file and through pipes.
    const CommandResult des_jobs = run_ri3zed({L"des-enc", L"--key-file", key_file, L"--jobs", L"3",
                                               L"-i", input, L"-o", folder + L"jobs.out"});
    check(des_jobs.status == 0 && read_file(folder + L"jobs.out").bytes == des_expected,
          "des-enc --jobs 3 over 2.5 MiB from -i to -o equals OpenSSL's DES-ECB");
    const CommandResult zu_jobs = run_ri3zed(
        {L"zu-dec", L"--index", index_argument, L"--keys", keys, L"--jobs", L"2"}, zu_expected);
    check(zu_jobs.status == 0 && zu_jobs.out == padded(data, ' '),
          "zu-dec --jobs 2 through standard input and output gives the 2.5 MiB back");
    const CommandResult zero_jobs =
        run_ri3zed({L"des-enc", L"--key-file", key_file, L"--jobs", L"0"}, "data");
    check(zero_jobs.status == 2 && zero_jobs.out.empty() &&
              contains(zero_jobs.err, "--jobs must be a number from 1 to 1024"),
          "--jobs 0 is a usage error");
}

// ---------------------------------------------------------------------------
// Binary standard input and output

void binary_streams() {
    const std::string data = stream_sensitive_data();
    const char* key = "133457799bbcdff1";  // the FIPS 46-3 worked example's key
    const std::string expected = as_string(
        ri3zed::test::evp_des_ecb(as_bytes(padded(data, '\0')), ri3zed::test::from_hex(key), true));

    const CommandResult encrypted = run_ri3zed({L"des-enc", L"--key", wide(key)}, data);
    check(encrypted.status == 0 && encrypted.out == expected,
          "des-enc reads 0x1A, CR LF and NUL from standard input and writes every byte out");
    const CommandResult decrypted = run_ri3zed({L"des-dec", L"--key", wide(key)}, expected);
    check(decrypted.status == 0 && decrypted.out == padded(data, '\0'),
          "des-dec through standard input and output gives the bytes back unchanged");

    const std::wstring folder = make_folder(L"streams");
    const auto& pair = ri3zed::test::triple_des_known_answers[4];
    const std::wstring keys = folder + L"streams.keys";
    write_file(keys, key_file_text(pair.first_key, pair.second_key));
    const CommandResult sealed =
        run_ri3zed({L"zu-enc", L"--index", index_argument, L"--keys", keys}, data);
    const CommandResult opened =
        run_ri3zed({L"zu-dec", L"--index", index_argument, L"--keys", keys}, sealed.out);
    check(sealed.status == 0 && opened.status == 0 &&
              sealed.out == as_string(ri3zed::test::evp_des_ede_ecb(
                                as_bytes(padded(data, ' ')), ri3zed::test::from_hex(pair.first_key),
                                ri3zed::test::from_hex(pair.second_key), true)) &&
              opened.out == padded(data, ' '),
          "zu-enc and zu-dec pass every byte through standard input and output");

    const CommandResult index = run_ri3zed({L"index"});
    check(index.status == 0 && index.out.size() >= 2 && index.out.back() == '\n' &&
              index.out.find('\r') == std::string::npos,
          "index's report ends in a bare newline, as on POSIX");
}

// ---------------------------------------------------------------------------
// -o: a new file put in place, or nothing

// {IN}, {OUT} and {FOLDER} in an argument stand for the case's paths.
struct OutputCase {
    const char* what;
    std::vector<const wchar_t*> arguments;
    bool valid_hex_input;   // the input file: valid hex text, or hex that breaks past 1 MiB
    bool output_exists;     // OUT holds old contents before the run
    bool output_read_only;  // ... and is marked read-only
    DWORD status;           // the exit status
    bool output_is_new;     // OUT holds the cipher of IN afterwards (else as it was)
};

const OutputCase output_cases[] = {
    {"-o makes a new file", {L"-i", L"{IN}", L"-o", L"{OUT}"}, true, false, false, 0, true},
    {"-o replaces an existing file", {L"-i", L"{IN}", L"-o", L"{OUT}"}, true, true, false, 0, true},
    {"-i X -o X replaces the input itself",
     {L"-i", L"{OUT}", L"-o", L"{OUT}"},
     true,
     true,
     false,
     0,
     true},
    {"a read-only file is refused, not replaced",
     {L"-i", L"{IN}", L"-o", L"{OUT}"},
     true,
     true,
     true,
     1,
     false},
    {"a folder is refused", {L"-i", L"{IN}", L"-o", L"{FOLDER}"}, true, false, false, 1, false},
    {"-o NUL writes into the device",
     {L"-i", L"{IN}", L"-o", L"NUL"},
     true,
     false,
     false,
     0,
     false},
    {"malformed hex past the first chunk leaves no new file",
     {L"-i", L"{IN}", L"-o", L"{OUT}"},
     false,
     false,
     false,
     2,
     false},
    {"malformed hex past the first chunk keeps the old file",
     {L"-i", L"{IN}", L"-o", L"{OUT}"},
     false,
     true,
     false,
     2,
     false},
    {"a missing input leaves no file",
     {L"-i", L"{FOLDER}missing.hex", L"-o", L"{OUT}"},
     true,
     false,
     false,
     1,
     false},
};

void output_files() {
    const char* key = "0123456789abcdef";
    // Over a megabyte of bytes, so that the malformed text breaks only after
    // the first chunk has been written to the new file.
    const std::string data = as_string(ri3zed::test::random_bytes((3 << 19) + 5, 7));
    const std::string hex = ri3zed::test::to_hex(as_bytes(data));
    const std::string expected =
        ri3zed::test::to_hex(ri3zed::test::evp_des_ecb(as_bytes(padded(data, '\0')),
                                                       ri3zed::test::from_hex(key), true)) +
        "\n";
    const std::string old_contents = "old contents\r\n";

    int number = 0;
    for (const OutputCase& row : output_cases) {
        const std::wstring folder = make_folder(L"output-" + std::to_wstring(++number));
        const std::wstring input = folder + L"input.hex";
        const std::wstring output = folder + L"output.hex";
        const std::string input_text = row.valid_hex_input ? hex : hex + "\nzz\n";
        if (row.output_exists && row.arguments[1] == std::wstring(L"{OUT}")) {
            write_file(output, input_text);
        } else {
            write_file(input, input_text);
            if (row.output_exists) write_file(output, old_contents);
        }
        if (row.output_read_only) SetFileAttributesW(output.c_str(), FILE_ATTRIBUTE_READONLY);
        const std::vector<std::wstring> before = folder_entries(folder);
        const FileContents old_output = read_file(output);

        std::vector<std::wstring> arguments = {L"des-enc", L"--key", wide(key), L"--hex"};
        for (std::wstring argument : row.arguments) {
            for (const auto& [name, path] : {std::pair<std::wstring, std::wstring>{L"{IN}", input},
                                             {L"{OUT}", output},
                                             {L"{FOLDER}", folder}}) {
                if (const std::size_t at = argument.find(name); at != std::wstring::npos) {
                    argument.replace(at, name.size(), path);
                }
            }
            arguments.push_back(argument);
        }
        const CommandResult result = run_ri3zed(arguments);
        check(result.status == row.status, row.what, "exit status");
        const FileContents after = read_file(output);
        if (row.output_is_new) {
            check(after.ok && after.bytes == expected, row.what, "the output is the cipher text");
        } else {
            check(after.ok == old_output.ok && after.bytes == old_output.bytes, row.what,
                  "the output file is as it was, or still absent");
        }
        std::vector<std::wstring> expected_entries = before;
        if (row.output_is_new && !old_output.ok) {
            expected_entries.push_back(L"output.hex");
            std::sort(expected_entries.begin(), expected_entries.end());
        }
        check(folder_entries(folder) == expected_entries, row.what,
              "no temporary file is left in the folder");
        if (row.status != 0) {
            check(result.err.rfind("ri3zed: ", 0) == 0 && shows_no_key(result, key), row.what,
                  "one message, without the key");
        }
    }

    // Standard output redirected into the input file would feed the output
    // back in as input without end; it is refused.
    const std::wstring folder = make_folder(L"output-into-input");
    const std::wstring input = folder + L"input.hex";
    write_file(input, hex);
    HANDLE appending =
        CreateFileW(input.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const CommandResult into_input = run_program(
        built_command(), {L"des-enc", L"--key", wide(key), L"--hex", L"-i", input}, {}, appending);
    CloseHandle(appending);
    check(into_input.status == 1 && contains(into_input.err, "is also the input") &&
              read_file(input).bytes == hex,
          "standard output on the input file is refused and the file left as it was");
}

// ---------------------------------------------------------------------------
// Standard output that a POSIX shell redirected, under Wine
//
// CTest runs this group as `windows_command_test redirected_output FILE >>
// FILE` from a POSIX shell (append_standard_output.sh), and Wine cannot say
// which file such a standard output is. Handed on to ri3zed.exe, it leaves the
// command unable to tell whether it is the input (`-i X >> X` would grow X
// without end) or the file -o names (`-o X >> X` would replace X rather than
// append to it). There the run is refused and the file left as it was; where
// it does not matter, the input coming on a pipe, the output is appended.

// The FILE of the command line, as Wine names it on the Windows side.
std::wstring appended_file;

struct RedirectCase {
    const char* what;
    // {FILE} is the file standard output appends to, {IN} another file.
    std::vector<const wchar_t*> arguments;
    bool input_on_pipe;
    DWORD status;
    const char* message;  // in the message of a refused run
};

const RedirectCase redirect_cases[] = {
    {"-i X >> X", {L"-i", L"{FILE}"}, false, 1, "cannot tell whether it is also the input"},
    {"-o X >> X", {L"-i", L"{IN}", L"-o", L"{FILE}"}, false, 1, "so it may be this one"},
    {"input on a pipe >> X", {}, true, 0, nullptr},
};

void redirected_output() {
    // ri3zed.exe gets the redirected handle itself; the report goes to
    // standard error from here on.
    HANDLE appending = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(),
                    &appending, 0, FALSE, DUPLICATE_SAME_ACCESS);
    std::fflush(stdout);
    _dup2(_fileno(stderr), _fileno(stdout));
    BY_HANDLE_FILE_INFORMATION information{};
    check(!appended_file.empty() && GetFileType(appending) == FILE_TYPE_DISK &&
              !GetFileInformationByHandle(appending, &information),
          "standard output, appended to a file by a POSIX shell, is one Wine cannot identify");

    const char* key = "0123456789abcdef";
    const std::string data = "redirected by a shell";
    const std::string cipher = as_string(
        ri3zed::test::evp_des_ecb(as_bytes(padded(data, '\0')), ri3zed::test::from_hex(key), true));
    const std::string log = "log\r\n";
    const std::wstring input = make_folder(L"redirected") + L"input.bin";
    write_file(input, data);
    for (const RedirectCase& row : redirect_cases) {
        write_file(appended_file, log);
        std::vector<std::wstring> arguments = {L"des-enc", L"--key", wide(key)};
        for (std::wstring argument : row.arguments) {
            if (argument == L"{FILE}") argument = appended_file;
            if (argument == L"{IN}") argument = input;
            arguments.push_back(argument);
        }
        const CommandResult result =
            run_program(built_command(), arguments, row.input_on_pipe ? data : "", appending);
        check(result.status == row.status, row.what, "exit status");
        if (row.status == 0) {
            check(read_file(appended_file).bytes == log + cipher, row.what,
                  "the output is appended");
        } else {
            check(read_file(appended_file).bytes == log, row.what, "the file is as it was");
            check(result.err.rfind("ri3zed: ", 0) == 0 && contains(result.err, row.message) &&
                      shows_no_key(result, key),
                  row.what, "one message that says why, without the key");
        }
    }
    CloseHandle(appending);
}

// ---------------------------------------------------------------------------
// A run that is killed leaves nothing behind

void killed_run() {
    const std::wstring folder = make_folder(L"killed");
    const std::wstring output = folder + L"output.bin";
    RunningCommand run(built_command(), {L"des-enc", L"--key", L"0123456789abcdef", L"-o", output});
    check(static_cast<bool>(run), "ri3zed.exe starts with its input on a pipe");
    // Once this much has gone into the pipe the command has read past its
    // first chunks and written them to the new file; it then waits for more.
    check(run.feed(std::string(std::size_t{3} << 20, 'x')), "three MiB go into its input");
    const std::vector<std::wstring> during = folder_entries(folder);
    check(during.size() == 1 && during[0] != L"output.bin",
          "while the run goes on, its output is a temporary file beside the target");
    run.terminate();
    check(folder_entries(folder).empty(),
          "killed mid-run, it leaves neither the target nor the temporary file");

    const std::wstring replaced = folder + L"existing.bin";
    write_file(replaced, "old contents");
    RunningCommand second(built_command(),
                          {L"des-enc", L"--key", L"0123456789abcdef", L"-o", replaced});
    second.feed(std::string(std::size_t{3} << 20, 'x'));
    second.terminate();
    check(folder_entries(folder) == std::vector<std::wstring>{L"existing.bin"} &&
              read_file(replaced).bytes == "old contents",
          "killed mid-run, it leaves an existing target as it was");
}

// ---------------------------------------------------------------------------
// keys new and keys check

bool only_owner_and_system(const FileSecurity& security, const std::wstring& user) {
    bool owner_entry = false;
    for (const AllowedEntry& entry : security.allowed) {
        if (entry.sid == user) {
            owner_entry =
                owner_entry || ((entry.mask & FILE_READ_DATA) && (entry.mask & FILE_WRITE_DATA));
        } else if (entry.sid != local_system_sid) {
            return false;
        }
    }
    return owner_entry;
}

void key_files() {
    const std::wstring folder = make_folder(L"keys");
    const std::wstring keys = folder + L"site.keys";
    const std::wstring user = current_user_sid();

    const CommandResult made = run_ri3zed({L"keys", L"new", L"-o", keys});
    check(made.status == 0 && made.out.empty() && made.err.empty() && file_exists(keys),
          "keys new writes the key file and prints nothing");
    const FileSecurity security = file_security(keys);
    // Wine reports an entry for SYSTEM on every file; Windows keeps the
    // single entry keys new writes.
    check(security.read && security.has_access_list && security.owner == user &&
              only_owner_and_system(security, user),
          "the key file is owned by the current user, and its access list grants no one else");
    const CommandResult checked = run_ri3zed({L"keys", L"check", keys});
    check(
        checked.status == 0 && is_key_check_report(checked.out, utf8(keys)) && checked.err.empty(),
        "keys check reports the new file's 33 entries, its key check value and no warning");

    const std::string contents = read_file(keys).bytes;
    const CommandResult again = run_ri3zed({L"keys", L"new", L"-o", keys});
    check(again.status == 1 && contains(again.err, "already exists") &&
              read_file(keys).bytes == contents,
          "keys new never overwrites a key file");

    const CommandResult sealed =
        run_ri3zed({L"zu-enc", L"--index", L"3", L"--keys", keys, L"--hex"}, "616263");
    const CommandResult opened =
        run_ri3zed({L"zu-dec", L"--index", L"3", L"--keys", keys, L"--hex"}, sealed.out);
    check(sealed.status == 0 && opened.status == 0 && opened.out == "6162632020202020\n",
          "zu-enc and zu-dec work with the new key file");

    check(share_with_everyone(keys, FILE_GENERIC_READ), "Everyone is given read access");
    const CommandResult readable = run_ri3zed({L"keys", L"check", keys});
    check(readable.status == 0 && readable.out == checked.out &&
              contains(readable.err, "ri3zed: warning: " + utf8(keys) + ": readable by "),
          "keys check warns when others may read the file, and still reports it");
    check(share_with_everyone(keys, FILE_GENERIC_READ | FILE_GENERIC_WRITE),
          "Everyone is given write access");
    const CommandResult writable = run_ri3zed({L"keys", L"check", keys});
    check(writable.status == 1 && writable.out.empty() &&
              contains(writable.err, utf8(keys) + ": writable by "),
          "keys check fails when others may write the file");
}

// The folders on the way to a key file: an account that may replace what one
// of them holds could swap the keys, so keys check fails. (Wine keeps a
// folder's access list as Unix mode bits only, so the rows are those whose
// rights read the same there as on Windows: a folder that lets others only add
// files, which keys check warns about, cannot be made under Wine.)
void key_file_folders() {
    const struct {
        const char* what;
        bool further_up;     // the key file in a folder below the one shared
        ACCESS_MASK rights;  // Everyone's on the shared folder
        DWORD status;
        const char* message;  // after "the folder FOLDER "; "" for none
    } rows[] = {
        {"Everyone may list the folder", false, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, 0, ""},
        {"Everyone may modify the folder", false,
         FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE, 1,
         "lets Everyone replace what it holds"},
        {"Everyone has full control of it", false, FILE_ALL_ACCESS, 1,
         "lets Everyone replace what it holds"},
        {"Everyone has full control further up", true, FILE_ALL_ACCESS, 1,
         "lets Everyone replace what it holds"},
        {"Everyone may list a folder further up", true, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, 0,
         ""},
    };
    int row_number = 0;
    for (const auto& row : rows) {
        const std::wstring shared = make_folder(L"folder " + std::to_wstring(++row_number));
        const std::wstring folder =
            row.further_up ? make_folder(L"folder " + std::to_wstring(row_number) + L"\\below")
                           : shared;
        const std::wstring keys = folder + L"site.keys";
        const CommandResult made = run_ri3zed({L"keys", L"new", L"-o", keys});
        check(made.status == 0 && share_with_everyone(shared, row.rights),
              "a key file is made and its folder shared with Everyone");
        const CommandResult checked = run_ri3zed({L"keys", L"check", keys});
        std::string expected_err;
        if (*row.message != '\0') {
            const bool warned = row.status == 0;
            expected_err =
                "ri3zed: " + std::string(warned ? "warning: " : "") + utf8(keys) + ": the folder " +
                utf8(shared.substr(0, shared.size() - 1)) + " " + row.message +
                (warned ? "; a key file belongs in a folder that no one else may change\n"
                        : ", who could swap the key file; keep it in folders that no one else "
                          "may change\n");
        }
        const bool as_expected = checked.status == row.status &&
                                 (row.status == 0 ? is_key_check_report(checked.out, utf8(keys))
                                                  : checked.out.empty()) &&
                                 checked.err == expected_err;
        if (!as_expected) std::fprintf(stderr, "%s\n", checked.err.c_str());
        check(as_expected, row.what);
    }
}

// The key file the library reads by default is the one beside ri3zed.exe:
// the library is linked into it.
void key_file_beside_command() {
    const std::wstring folder = make_folder(L"деплой 配備");
    const std::wstring command = folder + L"ri3zed.exe";
    check(CopyFileW(built_command().c_str(), command.c_str(), FALSE) != 0,
          "ri3zed.exe is copied into a folder of its own");
    SetEnvironmentVariableW(L"RI3ZED_KEYS", nullptr);

    const CommandResult missing = run_program(command, {L"keys", L"check"});
    check(missing.status == 1 &&
              missing.err == "ri3zed: " + utf8(folder) + "Ri3zed.keys: no such file\n",
          "keys check names Ri3zed.keys beside ri3zed.exe when there is none");

    const CommandResult made =
        run_program(command, {L"keys", L"new", L"-o", folder + L"Ri3zed.keys"});
    const CommandResult checked = run_program(command, {L"keys", L"check"});
    check(made.status == 0 && checked.status == 0 &&
              is_key_check_report(checked.out, utf8(folder) + "Ri3zed.keys"),
          "keys check reads Ri3zed.keys beside ri3zed.exe");
    const CommandResult sealed =
        run_program(command, {L"zu-enc", L"--index", L"0", L"--hex"}, "00");
    const CommandResult opened =
        run_program(command, {L"zu-dec", L"--index", L"0", L"--hex"}, sealed.out);
    check(sealed.status == 0 && opened.status == 0 && opened.out == "0020202020202020\n",
          "zu-enc and zu-dec use the key file beside ri3zed.exe without --keys");

    const std::wstring elsewhere = make_folder(L"elsewhere") + L"named.keys";
    run_ri3zed({L"keys", L"new", L"-o", elsewhere});
    SetEnvironmentVariableW(L"RI3ZED_KEYS", elsewhere.c_str());
    const CommandResult named = run_program(command, {L"keys", L"check"});
    SetEnvironmentVariableW(L"RI3ZED_KEYS", nullptr);
    check(named.status == 0 && is_key_check_report(named.out, utf8(elsewhere)),
          "RI3ZED_KEYS names the key file in place of the one beside ri3zed.exe");
}

// ---------------------------------------------------------------------------
// File names beyond the ANSI code page

void file_names() {
    const std::wstring folder = make_folder(L"имена 名前");
    const std::wstring input = folder + L"данные 数据.bin";
    const std::wstring output = folder + L"шифр 暗号.des";
    const std::wstring key_file = folder + L"ключ 鍵.txt";
    const std::wstring keys = folder + L"ключи 鍵.keys";
    const std::string data =
        "Report \xd0\x9e\xd1\x82\xd1\x87\xd1\x91\xd1\x82 \xe5\xa0\xb1\xe5\x91\x8a";
    const char* key = "0123456789abcdef";
    write_file(input, data);
    write_file(key_file, key);

    const CommandResult des =
        run_ri3zed({L"des-enc", L"--key-file", key_file, L"-i", input, L"-o", output});
    check(des.status == 0 && read_file(output).bytes == as_string(ri3zed::test::evp_des_ecb(
                                                            as_bytes(padded(data, '\0')),
                                                            ri3zed::test::from_hex(key), true)),
          "des-enc reads and writes files with Cyrillic and CJK names");

    const CommandResult made = run_ri3zed({L"keys", L"new", L"-o", keys});
    const CommandResult checked = run_ri3zed({L"keys", L"check", keys});
    check(made.status == 0 && checked.status == 0 && is_key_check_report(checked.out, utf8(keys)),
          "keys new and keys check take such a name, and the report shows it in UTF-8");
    const CommandResult sealed = run_ri3zed(
        {L"zu-enc", L"--index", L"9", L"--keys", keys, L"-i", input, L"-o", folder + L"шифр.zu"});
    const CommandResult opened =
        run_ri3zed({L"zu-dec", L"--index", L"9", L"--keys", keys, L"-i", folder + L"шифр.zu"});
    check(sealed.status == 0 && opened.status == 0 && opened.out == padded(data, ' '),
          "zu-enc and zu-dec take such names for --keys, -i and -o");

    const std::wstring missing = folder + L"нет файла 無い.bin";
    const CommandResult absent = run_ri3zed({L"des-enc", L"--key-file", key_file, L"-i", missing});
    check(absent.status == 1 &&
              absent.err.rfind("ri3zed: " + utf8(missing) + ": cannot open input: ", 0) == 0,
          "a message names such a file in UTF-8");
}

struct Group {
    const char* name;
    void (*run)();
};

constexpr Group groups[] = {
    {"known_answers", known_answers},
    {"bulk_files", bulk_files},
    {"binary_streams", binary_streams},
    {"output_files", output_files},
    {"redirected_output", redirected_output},
    {"killed_run", killed_run},
    {"key_files", key_files},
    {"key_file_folders", key_file_folders},
    {"key_file_beside_command", key_file_beside_command},
    {"file_names", file_names},
};

}  // namespace
}  // namespace ri3zed::windows_command_test

int wmain(int argc, wchar_t** argv) {
    using namespace ri3zed::windows_command_test;
    if (argc != 2 && !(argc == 3 && utf8(argv[1]) == "redirected_output")) {
        std::fputs("usage: windows_command_test GROUP, or redirected_output FILE >> FILE\n",
                   stderr);
        return 100;
    }
    if (argc == 3) appended_file = windows_path(argv[2]);
    for (const Group& group : groups) {
        if (utf8(argv[1]) != group.name) continue;
        SetEnvironmentVariableW(L"RI3ZED_KEYS", nullptr);
        group.run();
        remove_scratch_folders();
        return ri3zed::windows_test::failures;
    }
    std::fprintf(stderr, "unknown group %ls\n", argv[1]);
    return 100;
}
