// Exit statuses and messages: 0 done, 1 runtime failure, 2 usage error;
// messages on standard error beginning "ri3zed: " and never holding a key;
// and no output file from a run that fails.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "chunk_transform.hpp"
#include "cli_support.hpp"

namespace ri3zed::cli_test {
namespace {

// A key typed into another slot, and its halves: no message may show any of
// them, whichever slot it lands in.
constexpr char key_like[] = "0123456789abcdef";
// The two constants split key_like after its eighth digit, so first_half followed by second_half
// is key_like again. Keep the three in step: IsNeverShown searches the output for all of them, and
// some of its rows pass the halves as arguments of their own.
constexpr char first_half[] = "01234567";
constexpr char second_half[] = "89abcdef";

// Leaves a Unix socket at the path, for the cases that name something which exists but is neither
// a regular file nor a pipe. The ASSERT macros need a function that returns void, and a failed one
// leaves only this function: the constructor that called it carries on.
void make_socket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison is strict because the terminating zero needs a byte as well. On Linux
    // sun_path has 108 bytes, so a path of 107 characters fits and one of 108 does not; a deeply
    // nested temporary folder can reach that limit.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // It is bind that creates the file, and it fails if the path already exists, so a folder can
    // hold only one socket made under a given name. Nothing listens on it, as the cases need only
    // the file's type.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // the socket file stays
}

// Files every case may name: "{keys}" a valid key file, "{bad keys}" one
// with a broken line 3, "{short key}" a --key-file with 15 digits, "{dir}"
// the scratch folder, "{socket}" a Unix socket, "{key-named keys}" a valid
// key file whose name looks like a key; "{absent}" names nothing.
class CommandFolder {
public:
    // The member folder is constructed before this body runs, so each object fills a folder of its
    // own. The files made here are the ones placeholders() names; a new placeholder needs an entry
    // there and, unless it should name nothing, a file here.
    CommandFolder() {
        write_file(folder / "test.keys", test_key_file_text());
        std::string bad = test_key_file_text();
        // The match starts at the line end, so +1 is the digit 1, +2 the space, +3 the first
        // character of the entry's value and +4 the second: "\n1 ab" becomes "\n1 ax". The key
        // file text must contain "\n1 ", because find would otherwise return npos, and npos + 4
        // wraps round to 3 and spoils a character near the start instead.
        bad[bad.find("\n1 ") + 4] = 'x';  // line 3 is entry 1
        write_file(folder / "bad.keys", bad);
        // These 15 digits are written out again in StatusAndMessage, which searches the output for
        // them. Change both together, or that search no longer covers this file.
        write_file(folder / "short.key", "133457799bbcdff\n");
        write_file(folder / (std::string(key_like) + ".keys"), test_key_file_text());
        // keys check refuses a key file that group or others may write, which
        // a umask of 002 would give.
        for (const std::string& name :
             {std::string("test.keys"), std::string(key_like) + ".keys"}) {
            // Without a third argument, permissions() replaces the whole mode instead of adding to
            // it, so the result is 0600 whatever the umask was.
            std::filesystem::permissions(folder / name, std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);
        }
        // This comes after the regular files but does not depend on them. If the scratch path is
        // too long for a socket address, the failure is recorded here and the other files are
        // still in place.
        make_socket(folder / "socket");
    }

    // Returns the arguments with each placeholder turned into a path in this object's folder:
    // "{absent}/out" becomes the folder's path followed by "/absent/out". Text without a
    // placeholder passes through unchanged. The braces are part of the names, so "{keys}" does not
    // match inside "{bad keys}".
    std::vector<std::string> expand(const std::vector<std::string>& arguments) const {
        std::vector<std::string> expanded;
        // The loop variable is a copy on purpose, since the replacement below edits it while the
        // test case's own list stays constant.
        for (std::string argument : arguments) {
            for (const auto& [name, value] : placeholders()) {
                // A single find for each name replaces only its first occurrence in an argument.
                // Different placeholders in one argument are each replaced; the same one written
                // twice is not.
                if (const std::size_t at = argument.find(name); at != std::string::npos) {
                    argument.replace(at, name.size(), value);
                }
            }
            expanded.push_back(argument);
        }
        return expanded;
    }

    // Public because tests add files of their own, such as an earlier output, and compare the
    // folder's listing before and after a run.
    ScratchFolder folder;

private:
    // Built afresh on each call from the folder's current path. The file names must match those
    // the constructor writes, except "absent", which must stay uncreated for the cases about
    // missing files.
    std::vector<std::pair<std::string, std::string>> placeholders() const {
        return {{"{keys}", folder / "test.keys"},
                {"{bad keys}", folder / "bad.keys"},
                {"{short key}", folder / "short.key"},
                {"{socket}", folder / "socket"},
                {"{key-named keys}", folder / (std::string(key_like) + ".keys")},
                {"{absent}", folder / "absent"},
                {"{dir}", folder.path().string()}};
    }
};

// One run of the command with the outcome it must have. The expected text may hold placeholders
// only when the status is not 0, because StatusAndMessage expands it only for failures; on success
// it is searched for as written.
struct StatusCase {
    // Also becomes part of the GoogleTest name, so it must be unique within the suite and made of
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> arguments;
    // What the command reads on standard input. Many usage errors still get "x" here, so that an
    // empty input cannot be taken for the reason the run failed.
    std::string input;
    int status;
    // On success a part of standard output, otherwise of the message.
    std::string expected_text;
};

// Test names and failure messages show a case by its name.
void PrintTo(const StatusCase& test_case, std::ostream* out) { *out << test_case.name; }

// The fixture holds no state and only carries the parameter; the test body makes the folder, so
// cases share no files.
class ExitStatusTest : public testing::TestWithParam<StatusCase> {};

// Runs one row and checks the status first, because the status decides which stream must hold the
// expected text. The checks are EXPECTs, so a wrong status does not hide what the later ones find.
TEST_P(ExitStatusTest, StatusAndMessage) {
    const StatusCase& test_case = GetParam();
    const CommandFolder files;
    const CommandResult result = run_ri3zed(files.expand(test_case.arguments), test_case.input);
    EXPECT_EQ(result.status, test_case.status) << result.err;
    if (test_case.status == 0) {
        EXPECT_NE(result.out.find(test_case.expected_text), std::string::npos) << result.out;
    } else {
        // The text must be in a single message line, which rules out a second complaint or a usage
        // text printed after the first error.
        EXPECT_TRUE(is_one_message_line(result.err)) << result.err;
        // Messages name real paths, so the expected text goes through the same expansion as the
        // arguments. expand() takes and returns a list, hence the one-element list and the [0].
        EXPECT_NE(result.err.find(files.expand({test_case.expected_text})[0]), std::string::npos)
            << result.err;
        // A failed run must also leave standard output empty, so a script reading it never takes
        // part of a result for a whole one.
        EXPECT_EQ(result.out, "");
    }
    // The search covers both streams and successful runs too. key_like must not join this list:
    // the jobs_one case rightly prints 0123456789abcdef as its decrypted data, and would then be
    // reported as showing a key.
    std::vector<std::string> keys = test_key_texts();
    keys.push_back("133457799bbcdff");  // the short key's digits
    expect_no_key_text(result.out + result.err, keys);
}

// A std::string, so that rows can build variants with +: "--kee=" + key is a misspelt option with
// the key attached, and key + "0" is a key one digit too long.
const std::string key = des_key_hex;

// Rows sit on both sides of each limit: --jobs accepts 1 and 1024 and refuses 0 and 1025, and
// 99999999999999999999 is more than a signed 64-bit integer holds, so the parser must cope with
// overflow. Positions in hex input count lines and columns from 1: in "0011\n22g3" the g is at
// 2:3. The jobs_at_the_cap and jobs_one rows are one DES block encrypted and decrypted back, so
// their data must change together. The last argument names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitStatusTest,
    testing::Values(
        // 0: done.
        StatusCase{"help", {"--help"}, "", 0, "keys check [PATH]"},
        StatusCase{"help_warns_about_key_on_command_line",
                   {"des-enc", "--help"},
                   "",
                   0,
                   "visible to other users"},
        StatusCase{"command_help", {"zu-enc", "--help"}, "", 0, "--index N|auto"},
        StatusCase{"version", {"--version"}, "", 0, "ri3zed "},
        StatusCase{"keys_help", {"keys", "--help"}, "", 0, "ri3zed keys check [PATH]"},
        StatusCase{"keys_new_help", {"keys", "new", "--help"}, "", 0, "mode 0600"},
        // --help among a command's arguments, which must all be its own.
        StatusCase{"help_after_options",
                   {"des-enc", "--key", key, "--hex", "--help"},
                   "",
                   0,
                   "usage: ri3zed des-enc"},
        StatusCase{"help_before_options",
                   {"zu-enc", "--help", "--index", "auto"},
                   "",
                   0,
                   "--index N|auto"},
        StatusCase{"keys_check_help_with_a_path",
                   {"keys", "check", "{keys}", "--help"},
                   "",
                   0,
                   "usage: ri3zed keys check [PATH]"},
        StatusCase{"check_good_key_file", {"keys", "check", "{keys}"}, "", 0, "33 entries"},
        StatusCase{"command_help_names_jobs", {"zu-dec", "--help"}, "", 0, "--jobs N"},
        StatusCase{"jobs_at_the_cap",
                   {"des-enc", "--key", key, "--jobs", "1024", "--hex"},
                   "0123456789abcdef",
                   0,
                   "85e813540f0ab405\n"},
        StatusCase{"jobs_one",
                   {"des-dec", "--key", key, "--jobs=1", "--hex"},
                   "85e813540f0ab405",
                   0,
                   "0123456789abcdef\n"},
        // 2: usage errors.
        StatusCase{"no_command", {}, "", 2, "no command"},
        StatusCase{"unknown_command", {"des-encrypt"}, "", 2, "unknown command 'des-encrypt'"},
        StatusCase{"key_as_command", {key}, "", 2, "looks like a key"},
        StatusCase{"unknown_option",
                   {"des-enc", "--key", key, "--verbose"},
                   "x",
                   2,
                   "unknown option '--verbose'"},
        StatusCase{"misspelt_key_option", {"des-enc", "--kee=" + key}, "x", 2, "'--kee='"},
        StatusCase{"option_of_another_command",
                   {"des-enc", "--key", key, "--index", "3"},
                   "x",
                   2,
                   "--index does not apply to des-enc"},
        StatusCase{"key_too_short", {"des-enc", "--key", "133457799bbcdff"}, "x", 2, "16 hex"},
        StatusCase{"key_too_long", {"des-enc", "--key", key + "0"}, "x", 2, "16 hex"},
        StatusCase{"key_not_hex", {"des-enc", "--key", "133457799bbcdffg"}, "x", 2, "16 hex"},
        StatusCase{"no_key", {"des-dec"}, "x", 2, "needs --key"},
        StatusCase{"key_and_key_file",
                   {"des-enc", "--key", key, "--key-file", "{keys}"},
                   "x",
                   2,
                   "not both"},
        StatusCase{
            "index_too_large", {"zu-enc", "--index", "32", "--keys", "{keys}"}, "x", 2, "0 to 31"},
        StatusCase{
            "index_negative", {"zu-dec", "--index", "-1", "--keys", "{keys}"}, "x", 2, "0 to 31"},
        StatusCase{"index_with_a_leading_zero",
                   {"zu-enc", "--index", "07", "--keys", "{keys}"},
                   "x",
                   2,
                   "0 to 31"},
        StatusCase{"index_not_a_number",
                   {"zu-enc", "--index", "x", "--keys", "{keys}"},
                   "x",
                   2,
                   "0 to 31"},
        StatusCase{"auto_index_to_decrypt", {"zu-dec", "--index", "auto"}, "x", 2, "zu-dec needs"},
        StatusCase{"no_index", {"zu-enc", "--keys", "{keys}"}, "x", 2, "needs --index"},
        StatusCase{"option_without_value", {"des-enc", "--key", key, "-i"}, "", 2, "needs a value"},
        // --jobs: 1 to 1024 threads, written as --index is.
        StatusCase{"jobs_zero", {"des-enc", "--key", key, "--jobs", "0"}, "x", 2, "1 to 1024"},
        StatusCase{"jobs_above_the_cap",
                   {"zu-enc", "--index", "1", "--keys", "{keys}", "--jobs", "1025"},
                   "x",
                   2,
                   "--jobs must be a number from 1 to 1024"},
        StatusCase{"jobs_far_above_the_cap",
                   {"des-dec", "--key", key, "--jobs", "99999999999999999999"},
                   "x",
                   2,
                   "1 to 1024"},
        StatusCase{"jobs_negative", {"des-enc", "--key", key, "--jobs=-2"}, "x", 2, "1 to 1024"},
        StatusCase{
            "jobs_with_a_plus", {"des-enc", "--key", key, "--jobs", "+2"}, "x", 2, "1 to 1024"},
        StatusCase{"jobs_with_a_leading_zero",
                   {"zu-dec", "--index", "1", "--keys", "{keys}", "--jobs", "08"},
                   "x",
                   2,
                   "(no leading zero)"},
        StatusCase{
            "jobs_not_a_number", {"des-enc", "--key", key, "--jobs", "all"}, "x", 2, "1 to 1024"},
        StatusCase{"jobs_empty", {"des-enc", "--key", key, "--jobs="}, "x", 2, "1 to 1024"},
        StatusCase{"jobs_with_trailing_text",
                   {"des-enc", "--key", key, "--jobs", "4x"},
                   "x",
                   2,
                   "1 to 1024"},
        StatusCase{
            "jobs_without_value", {"des-enc", "--key", key, "--jobs"}, "x", 2, "needs a value"},
        // A key put where the number goes is not shown.
        StatusCase{
            "jobs_given_a_key", {"des-enc", "--key", key, "--jobs", key}, "x", 2, "1 to 1024"},
        StatusCase{"jobs_given_twice",
                   {"des-enc", "--key", key, "--jobs", "2", "--jobs", "2"},
                   "x",
                   2,
                   "--jobs given more than once"},
        StatusCase{"hex_given_twice",
                   {"des-enc", "--key", key, "--hex", "--hex"},
                   "00",
                   2,
                   "--hex given more than once"},
        StatusCase{"jobs_for_keys_new",
                   {"keys", "new", "-o", "{absent}", "--jobs", "2"},
                   "",
                   2,
                   "--jobs does not apply to keys new"},
        StatusCase{"hex_input_not_hex",
                   {"des-enc", "--key", key, "--hex"},
                   "0011\n22g3",
                   2,
                   "standard input:2:3: hex input holds a character"},
        StatusCase{"hex_input_odd_digits",
                   {"zu-enc", "--index", "1", "--keys", "{keys}", "--hex"},
                   "001",
                   2,
                   "odd number of digits"},
        StatusCase{"keys_new_without_output", {"keys", "new"}, "", 2, "needs -o PATH"},
        StatusCase{"keys_without_action", {"keys"}, "", 2, "'new' or 'check'"},
        StatusCase{"help_then_more", {"--help", "des-enc"}, "", 2, "--help takes nothing after it"},
        StatusCase{"command_help_then_more",
                   {"des-enc", "--help", "x"},
                   "",
                   2,
                   "unexpected argument 'x' for des-enc"},
        StatusCase{"index_help_then_more",
                   {"index", "--help", "x"},
                   "",
                   2,
                   "unexpected argument 'x' for index"},
        StatusCase{"keys_help_then_more",
                   {"keys", "--help", "x"},
                   "",
                   2,
                   "unexpected argument 'x' for keys"},
        StatusCase{"keys_new_help_then_more",
                   {"keys", "new", "--help", "x"},
                   "",
                   2,
                   "unexpected argument 'x' for keys new"},
        StatusCase{"help_then_unknown_option",
                   {"zu-dec", "-h", "--verbose"},
                   "",
                   2,
                   "unknown option '--verbose' for zu-dec"},
        StatusCase{"version_then_more", {"--version", "extra"}, "", 2, "--version takes nothing"},
        StatusCase{"key_file_is_also_the_data",
                   {"des-enc", "--key-file", "/dev/stdin"},
                   "133457799bbcdff1\n",
                   2,
                   "the data must come with -i"},
        // 1: runtime failures.
        StatusCase{"missing_input",
                   {"des-enc", "--key", key, "-i", "{absent}"},
                   "",
                   1,
                   "{absent}: cannot open input"},
        StatusCase{"input_is_a_folder",
                   {"des-enc", "--key", key, "-i", "{dir}"},
                   "",
                   1,
                   "input is a directory"},
        StatusCase{"missing_key_file",
                   {"des-enc", "--key-file", "{absent}"},
                   "x",
                   1,
                   "{absent}: cannot open key file"},
        StatusCase{"malformed_key_file",
                   {"des-enc", "--key-file", "{short key}"},
                   "x",
                   1,
                   "{short key}: key file must hold exactly 16 hexadecimal digits"},
        StatusCase{"key_material_missing",
                   {"zu-enc", "--index", "3", "--keys", "{absent}"},
                   "x",
                   1,
                   "key material unavailable: {absent}: no such file"},
        StatusCase{"key_material_missing_empty_input",
                   {"zu-dec", "--index", "3", "--keys", "{absent}"},
                   "",
                   1,
                   "key material unavailable"},
        StatusCase{"key_material_malformed",
                   {"zu-dec", "--index", "3", "--keys", "{bad keys}"},
                   "x",
                   1,
                   "key material unavailable: {bad keys}:3: "},
        StatusCase{"bad_key_file", {"keys", "check", "{bad keys}"}, "", 1, "{bad keys}:3: "},
        StatusCase{"key_file_exists", {"keys", "new", "-o", "{keys}"}, "", 1, "already exists"},
        StatusCase{"key_file_is_a_folder",
                   {"des-enc", "--key-file", "{dir}"},
                   "x",
                   1,
                   "key file is not a regular file or a pipe"},
        StatusCase{"key_file_is_a_device",
                   {"des-enc", "--key-file", "/dev/zero"},
                   "x",
                   1,
                   "/dev/zero: key file is not a regular file or a pipe"},
        StatusCase{"key_file_is_a_socket",
                   {"des-enc", "--key-file", "{socket}"},
                   "x",
                   1,
                   "{socket}: key file is not a regular file or a pipe"},
        StatusCase{"key_material_in_a_socket",
                   {"zu-enc", "--index", "3", "--keys", "{socket}"},
                   "x",
                   1,
                   "{socket}: not a regular file"},
        StatusCase{
            "check_a_socket", {"keys", "check", "{socket}"}, "", 1, "{socket}: not a regular file"},
        StatusCase{"output_folder_missing",
                   {"des-enc", "--key", key, "-o", "{absent}/out"},
                   "x",
                   1,
                   "{absent}/out: cannot create"},
        // --index auto reports the index only for a run that succeeds, so
        // these show the one message and no "ri3zed: index N".
        StatusCase{"auto_index_input_missing",
                   {"zu-enc", "--index", "auto", "--keys", "{keys}", "-i", "{absent}"},
                   "",
                   1,
                   "{absent}: cannot open input"},
        StatusCase{"auto_index_output_folder_missing",
                   {"zu-enc", "--index", "auto", "--keys", "{keys}", "-o", "{absent}/out"},
                   "x",
                   1,
                   "{absent}/out: cannot create"},
        StatusCase{"auto_index_hex_input_not_hex",
                   {"zu-enc", "--index", "auto", "--keys", "{keys}", "--hex"},
                   "00zz",
                   2,
                   "hex input holds a character"}),
    [](const auto& info) { return std::string(info.param.name); });

// A value that looks like a key, in every slot that takes a value from the
// user: the message names the slot and never shows the value.
struct KeyLikeValueCase {
    // Subject to the same naming rules as StatusCase's name, since it ends up in the test's name
    // too.
    const char* name;
    std::vector<std::string> arguments;  // "{key}" stands for key_like
    // Variables for the command's environment; {} gives none. Values here are passed on as
    // written, without expanding "{key}" or any other placeholder, which is why the rows spell out
    // 0123456789abcdef.
    Environment environment;
    int status;
    // Compared as written, so it cannot hold a placeholder. It names the slot, for instance "the
    // -i path", since the value itself is withheld.
    std::string expected_text;  // a part of the message (or, on success, of the report)
};

// Test names and failure messages show a case by its name.
void PrintTo(const KeyLikeValueCase& test_case, std::ostream* out) { *out << test_case.name; }

class KeyLikeValueTest : public testing::TestWithParam<KeyLikeValueCase> {};

// Builds the arguments in two passes and then requires three things of the report: it names the
// slot, it says that the value is withheld, and no part of the value appears in either stream.
TEST_P(KeyLikeValueTest, IsNeverShown) {
    const KeyLikeValueCase& test_case = GetParam();
    const CommandFolder files;
    // The folder's placeholders go first. "{key}" is not one of them, so "{absent}/{key}" keeps
    // its second half for the loop below and ends as a path inside a folder that does not exist.
    std::vector<std::string> arguments = files.expand(test_case.arguments);
    for (std::string& argument : arguments) {
        if (const std::size_t at = argument.find("{key}"); at != std::string::npos) {
            // The 5 is the length of "{key}" and must follow any change to that spelling.
            argument.replace(at, 5, key_like);
        }
    }
    const CommandResult result = run_ri3zed(arguments, "data", test_case.environment);
    EXPECT_EQ(result.status, test_case.status) << result.err;
    // A successful run names the path in its report on standard output, a failed one in its
    // message on standard error. The keys_check_report row is the one that takes the first branch.
    const std::string& report = test_case.status == 0 ? result.out : result.err;
    EXPECT_NE(report.find(test_case.expected_text), std::string::npos) << report;
    // Checked apart from the slot's name, because a message that merely left the value out would
    // pass the other checks without telling the user why.
    EXPECT_NE(report.find("(not shown: it looks like a key)"), std::string::npos) << report;
    if (test_case.status != 0) {
        EXPECT_TRUE(is_one_message_line(result.err)) << result.err;
    }
    // The halves are searched for separately since a message could shorten the value, or show one
    // of two arguments that together make a key. Eight digits on their own would not match a
    // search for all sixteen.
    expect_no_key_text(result.out + result.err, {key_like, first_half, second_half});
}

// There should be a row for each place a user's value can be echoed; a new option that takes a
// path or name needs one as well. The half_key_as_key_file row shows that eight hex digits at the
// end of a path are already enough for it to be withheld.
INSTANTIATE_TEST_SUITE_P(
    Slots, KeyLikeValueTest,
    testing::Values(
        KeyLikeValueCase{
            "key_file", {"des-enc", "--key-file", "{key}"}, {}, 1, "the --key-file path"},
        KeyLikeValueCase{"half_key_as_key_file",
                         {"des-enc", "--key-file", std::string("/x/") + second_half},
                         {},
                         1,
                         "the --key-file path"},
        KeyLikeValueCase{
            "keys", {"zu-enc", "--index", "1", "--keys", "/x/{key}"}, {}, 1, "the --keys path"},
        KeyLikeValueCase{
            "input", {"des-enc", "--key", des_key_hex, "-i", "{key}"}, {}, 1, "the -i path"},
        KeyLikeValueCase{
            "output", {"des-enc", "--key", des_key_hex, "-o", "/x/{key}"}, {}, 1, "the -o path"},
        KeyLikeValueCase{"keys_check", {"keys", "check", "{key}"}, {}, 1, "the keys check path"},
        KeyLikeValueCase{"keys_check_report",
                         {"keys", "check", "{key-named keys}"},
                         {},
                         0,
                         "the keys check path"},
        KeyLikeValueCase{"keys_new", {"keys", "new", "-o", "{absent}/{key}"}, {}, 1, "the -o path"},
        KeyLikeValueCase{"environment_for_keys_check",
                         {"keys", "check"},
                         {{"RI3ZED_KEYS", "/x/0123456789abcdef"}},
                         1,
                         "RI3ZED_KEYS"},
        KeyLikeValueCase{"environment_for_zu_dec",
                         {"zu-dec", "--index", "2"},
                         {{"RI3ZED_KEYS", "/x/0123456789abcdef"}},
                         1,
                         "RI3ZED_KEYS"},
        KeyLikeValueCase{"key_split_in_two",
                         {"des-enc", "--key", first_half, second_half},
                         {},
                         2,
                         "unexpected argument for des-enc"},
        KeyLikeValueCase{"command", {"{key}"}, {}, 2, "unknown command"},
        KeyLikeValueCase{"option", {"des-enc", "--{key}"}, {}, 2, "unknown option for des-enc"},
        KeyLikeValueCase{"first_option", {"-{key}"}, {}, 2, "unknown option"},
        KeyLikeValueCase{"keys_action", {"keys", "{key}"}, {}, 2, "unknown keys action"}),
    [](const auto& info) { return std::string(info.param.name); });

// A path or argument with a control character in it is shown in double
// quotes with C escapes, in messages and in keys check's report alike: an
// escape sequence never reaches the terminal and a line end never starts a
// line of its own.
TEST(ControlCharacters, AreShownEscapedInMessagesAndReports) {
    // Used for its folder only. The rows below write their paths in full instead of using
    // placeholders, as whole outputs are compared.
    const CommandFolder files;
    const std::string dir = files.folder.path().string();
    // A valid key file whose name would retitle a terminal.
    const std::string retitling = "\x1b]0;owned\x07.keys";
    write_file(files.folder / retitling, test_key_file_text());
    // The constructor sets the mode only of files it made itself. Under a umask of 002 this one
    // would be writable by its group, and the report row would get a refusal instead of status 0.
    std::filesystem::permissions(files.folder / retitling, std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write);
    // The system's wording can differ between C libraries, so it is looked up, not written out. It
    // is copied into a string because a later strerror call may overwrite the buffer. The row for
    // RI3ZED_KEYS expects the command's own "no such file" and does not use it.
    const std::string no_such_file = std::strerror(ENOENT);
    // Line end, tab and carriage return are expected as \n, \t and \r, other control characters as
    // three octal digits: the escape character is 27, or 3 * 8 + 3, hence \033, and the bell is
    // \007. An octal escape ends after three digits at most, so a digit that follows in the path
    // cannot be read as part of it.
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        Environment environment;
        int status;
        // The entire standard output and, below, the entire standard error. An exact match also
        // shows that nothing was printed besides the one line, which a search for a part would
        // miss.
        std::string out;
        std::string err;
    } rows[] = {
        {"input path forging a second message",
         {"des-enc", "--key", key, "-i", dir + "/in\nri3zed: done"},
         {},
         1,
         "",
         "ri3zed: \"" + dir + "/in\\nri3zed: done\": cannot open input: " + no_such_file + "\n"},
        {"output folder with a tab",
         {"des-enc", "--key", key, "-o", dir + "/no\tsuch/out"},
         {},
         1,
         "",
         "ri3zed: \"" + dir +
             "/no\\tsuch/out\": cannot create the output in its folder: " + no_such_file + "\n"},
        {"keys check report",
         {"keys", "check", dir + "/" + retitling},
         {},
         0,
         key_check_report("\"" + dir + "/\\033]0;owned\\007.keys\"", test_keys_check_value()),
         ""},
        {"key file from the environment",
         {"keys", "check"},
         {{"RI3ZED_KEYS", dir + "/\x1b[2J.keys"}},
         1,
         "",
         "ri3zed: \"" + dir + "/\\033[2J.keys\": no such file\n"},
        {"unknown command",
         {"\x1b[2J"},
         {},
         2,
         "",
         "ri3zed: unknown command \"\\033[2J\"; see ri3zed --help\n"},
        {"unexpected argument",
         {"index", "x\ry"},
         {},
         2,
         "",
         "ri3zed: unexpected argument \"x\\ry\" for index\n"},
    };
    for (const auto& row : rows) {
        // Adds the row's description to each failure inside the loop; without it the rows could
        // not be told apart, as they all run in a single test.
        SCOPED_TRACE(row.what);
        const CommandResult result = run_ri3zed(row.arguments, "data", row.environment);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.out, row.out);
        // In the first row, an unescaped line end would let "ri3zed: done" stand as a message of
        // its own. The exact comparison fails if the path reaches the terminal in that form.
        EXPECT_EQ(result.err, row.err);
    }
}

// A standard stream closed at start (`<&-`, `>&-`) is never taken by a file
// the command opens: a run that needs it fails and leaves no output file.
struct ClosedStreamCase {
    const char* name;
    // $2 is the key. The shell variables are quoted so that a path with spaces stays one argument.
    const char* script;  // run by sh -c with $0 the command and $1 the output path
    std::string expected_text;
};

// Test names and failure messages show a case by its name.
void PrintTo(const ClosedStreamCase& test_case, std::ostream* out) { *out << test_case.name; }

class ClosedStreamTest : public testing::TestWithParam<ClosedStreamCase> {};

// A shell is used because its redirections close the descriptor before the command starts. open()
// returns the lowest free descriptor, so with 0 closed the first file opened would become standard
// input, and with 1 closed it could become standard output. The command has to notice the gap
// before it opens anything.
TEST_P(ClosedStreamTest, FailsWithoutOutput) {
    const ScratchFolder folder;
    const std::string out = folder / "out";
    // sh takes the first argument after the script as $0 and the next as $1 and $2. Scripts that
    // use exec replace the shell, so the status is the command's own; in the pipeline row the
    // command comes last, and a pipeline's status is that of its last part.
    const CommandResult result =
        run_program({"sh", "-c", GetParam().script, RI3ZED_INSTALLED_COMMAND, out, des_key_hex});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(is_one_message_line(result.err)) << result.err;
    EXPECT_NE(result.err.find(GetParam().expected_text), std::string::npos) << result.err;
    // The folder starts empty, so this catches a temporary file left under another name as well as
    // "out" itself. Rows that do not use $1 must pass it too.
    EXPECT_EQ(folder.names(), std::vector<std::string>{}) << "the run left a file behind";
}

// With both streams closed, descriptors 0 and 1 are both free for files the command opens. That
// row sends its output to a file, so the closed input is the stream it needs and the one the
// message must name.
INSTANTIATE_TEST_SUITE_P(
    Streams, ClosedStreamTest,
    testing::Values(ClosedStreamCase{"input_closed_output_to_a_file",
                                     "exec \"$0\" des-enc --key \"$2\" -o \"$1\" <&-",
                                     "standard input is closed"},
                    ClosedStreamCase{"output_closed", "echo data | \"$0\" des-enc --key \"$2\" >&-",
                                     "standard output is closed"},
                    ClosedStreamCase{"output_closed_for_index", "exec \"$0\" index >&-",
                                     "standard output is closed"},
                    ClosedStreamCase{"input_and_output_closed",
                                     "exec \"$0\" des-dec --key \"$2\" -o \"$1\" <&- >&-",
                                     "standard input is closed"}),
    [](const auto& info) { return std::string(info.param.name); });

// --index auto reports the index on standard error, and nothing else tells
// it: when the report cannot be written (standard error closed or full) the
// run fails, and -o leaves no new output file. Written to standard output,
// the output is out by then, but the exit status still says it is lost.
struct LostIndexCase {
    const char* name;
    // Run by sh -c with $0 the command, $1 the output path and $2 the key
    // file; the data is standard input.
    const char* script;
    // Whether the output path holds a file before the run; if so, that file must survive with its
    // old content.
    bool output_existed;
};

// Test names and failure messages show a case by its name.
void PrintTo(const LostIndexCase& test_case, std::ostream* out) { *out << test_case.name; }

class LostIndexTest : public testing::TestWithParam<LostIndexCase> {};

// Checks only the status and the folder, never the message: standard error is closed or refuses
// writes in these rows, so there is nowhere for a message to go. The status is the caller's one
// sign that the index was lost.
TEST_P(LostIndexTest, FailsWithoutOutputFile) {
    const LostIndexCase& test_case = GetParam();
    // The key file has a folder of its own so that the listing of the other folder shows the
    // effect of the output alone.
    const ScratchFolder keys_folder;
    const std::string keys = keys_folder / "test.keys";
    write_file(keys, test_key_file_text());
    const ScratchFolder folder;
    const std::string out = folder / "out";
    if (test_case.output_existed) write_file(out, "earlier output\n");
    // Either empty or just "out". Comparing the listings catches both a new output file and a
    // temporary one left beside an existing output.
    const std::vector<std::string> before = folder.names();

    const CommandResult result =
        run_program({"sh", "-c", test_case.script, RI3ZED_INSTALLED_COMMAND, out, keys}, "data");
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(folder.names(), before) << "the run left a file behind";
    if (test_case.output_existed) {
        // The listing compares names only, so a file overwritten in place would look unchanged;
        // its content has to be read back.
        EXPECT_EQ(read_file(out), "earlier output\n");
    }
}

// /dev/full opens normally and then fails each write with "no space left", so the error shows only
// when the report is written, whereas 2>&- can be noticed at the start. The rows without -o leave
// $1 unused, and there the folder must simply stay empty.
INSTANTIATE_TEST_SUITE_P(
    Reports, LostIndexTest,
    testing::Values(
        LostIndexCase{"standard_error_closed",
                      "exec \"$0\" zu-enc --index auto --keys \"$2\" -o \"$1\" 2>&-", false},
        LostIndexCase{"standard_error_full",
                      "exec \"$0\" zu-enc --index auto --keys \"$2\" -o \"$1\" 2>/dev/full", false},
        LostIndexCase{"standard_error_full_over_an_existing_file",
                      "exec \"$0\" zu-enc --index auto --keys \"$2\" -o \"$1\" 2>/dev/full", true},
        LostIndexCase{"standard_error_closed_output_to_standard_output",
                      "exec \"$0\" zu-enc --index auto --keys \"$2\" 2>&-", false},
        LostIndexCase{"standard_error_full_output_to_standard_output",
                      "exec \"$0\" zu-enc --index auto --keys \"$2\" 2>/dev/full", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IndexCommand, PrintsAnIndexFromZeroTo31) {
    const CommandResult result = run_ri3zed({"index"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const std::optional<int> index = number_line(result.out, "");
    // The test cannot know which index will be printed, so it checks the form and the range. This
    // must be an ASSERT: an EXPECT would go on to the next line and read an empty optional.
    ASSERT_TRUE(index.has_value()) << result.out;
    // The limit is exclusive, so 31 passes and 32 fails, the same upper bound that --index
    // accepts.
    EXPECT_LT(*index, 32);
}

// A run that fails writes no output file, and leaves an existing one as it was.
struct FailedRunCase {
    const char* name;
    std::vector<std::string> arguments;  // "-o {dir}/out" is added
    // Standard input for the run. It can be large: two rows need more than a chunk of data to get
    // past the first write.
    std::string input;
    int status;
};

// Test names and failure messages show a case by its name.
void PrintTo(const FailedRunCase& test_case, std::ostream* out) { *out << test_case.name; }

class FailedRunTest : public testing::TestWithParam<FailedRunCase> {};

// Runs each row twice, without and with an earlier output file, since creating a file and
// replacing one can go wrong in different ways.
TEST_P(FailedRunTest, LeavesNoOutputFile) {
    const FailedRunCase& test_case = GetParam();
    for (const bool output_exists : {false, true}) {
        SCOPED_TRACE(output_exists ? "output existed" : "no output before");
        // Made inside the loop so that the second pass starts from a new folder and cannot be
        // affected by what the first left behind.
        const CommandFolder files;
        const std::string out = files.folder / "out";
        if (output_exists) write_file(out, "earlier output\n");
        // Taken after the earlier output is written, so it includes that file and the key files.
        // The run must change none of these names.
        const std::vector<std::string> before = files.folder.names();

        std::vector<std::string> arguments = files.expand(test_case.arguments);
        // Added after the expansion because out is already a real path. Rows must therefore not
        // give -o themselves, and their arguments must be complete enough for an option to follow.
        arguments.insert(arguments.end(), {"-o", out});
        const CommandResult result = run_ri3zed(arguments, test_case.input);
        EXPECT_EQ(result.status, test_case.status) << result.err;
        EXPECT_EQ(files.folder.names(), before) << "the failed run left a file behind";
        if (output_exists) {
            // A matching list of names does not show that the old file was kept: a run that
            // truncated it before failing would leave the same names.
            EXPECT_EQ(read_file(out), "earlier output\n");
        }
    }
}

// Makes hex input that is valid for chunk_size + 16 bytes, or twice as many digits, and then ends
// in the given tail. The error is thus met only after a full chunk has been read. Using chunk_size
// itself keeps this true if the chunk size changes.
std::string hex_of_more_than_one_chunk_then(const std::string& tail) {
    return to_hex(test_data(ri3zed::cli::chunk_size + 16)) + tail;
}

// The first two rows fail late, when output may already have been written: "zz" is not hex, and a
// lone "0" makes the even number of digits odd. Both still give status 2, since the fault is in
// what the user supplied. The other rows fail over the keys or the input file, before there is any
// data to write.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedRunTest,
    testing::Values(
        FailedRunCase{"bad_hex_after_a_chunk_was_written",
                      {"des-enc", "--key", des_key_hex, "--hex"},
                      hex_of_more_than_one_chunk_then("zz"),
                      2},
        FailedRunCase{"odd_hex_digits_at_the_end",
                      {"zu-dec", "--index", "4", "--keys", "{keys}", "--hex"},
                      hex_of_more_than_one_chunk_then("0"),
                      2},
        FailedRunCase{
            "key_material_missing", {"zu-enc", "--index", "4", "--keys", "{absent}"}, "data", 1},
        FailedRunCase{"input_missing", {"des-dec", "--key", des_key_hex, "-i", "{absent}"}, "", 1},
        FailedRunCase{"key_malformed", {"des-dec", "--key", "0123"}, "data", 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ri3zed::cli_test
