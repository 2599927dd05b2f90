// keys new and keys check end to end: fresh files are 0600, never
// overwritten, accepted by the library and warned about inside a git work
// tree; bad files are reported by line;
// with no path, keys check checks the file the library reads, beside it or
// the build's default; no key is ever printed.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli_support.hpp"
#include "keys/key_file.hpp"

namespace ri3zed::cli_test {
namespace {

TEST(KeysNew, WritesAPrivateFileThatChecksAndWorksAndIsNeverOverwritten) {
    const ScratchFolder folder;
    const std::string path = folder / "fresh.keys";

    const CommandResult created = run_ri3zed({"keys", "new", "-o", path});
    ASSERT_EQ(created.status, 0) << created.err;
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    const std::string text = read_file(path);
    const std::vector<std::string> keys = keys_in_file(text);
    ASSERT_EQ(keys.size(), 33u);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 33u)
        << "33 random keys should all differ";
    expect_no_key_text(created.out + created.err, keys);

    const CommandResult checked = run_ri3zed({"keys", "check", path});
    EXPECT_EQ(checked.status, 0) << checked.err;
    const std::vector<std::string> index_keys(keys.begin(), keys.begin() + 32);
    EXPECT_EQ(checked.out, key_check_report(path, openssl_key_check_value(index_keys, keys[32])));
    expect_no_key_text(checked.out + checked.err, keys);

    // The library takes the new keys: entry 5 and "second" as openssl uses them.
    const std::string plain = "under fresh keys";
    const CommandResult encrypted = run_ri3zed({"zu-enc", "--index", "5", "--keys", path}, plain);
    EXPECT_EQ(encrypted.status, 0) << encrypted.err;
    EXPECT_EQ(encrypted.out, openssl_ecb("des-ede-ecb", keys[5] + keys[32], padded(plain, ' ')));
    expect_no_key_text(encrypted.err, keys);

    const CommandResult again = run_ri3zed({"keys", "new", "-o", path});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "ri3zed: " + path + ": already exists; a key file is never overwritten\n");
    EXPECT_EQ(read_file(path), text);

    // Another file has keys of its own: none of the first file's comes back.
    const std::string other = folder / "other.keys";
    ASSERT_EQ(run_ri3zed({"keys", "new", "-o", other}).status, 0);
    const std::vector<std::string> other_keys = keys_in_file(read_file(other));
    ASSERT_EQ(other_keys.size(), 33u);
    std::set<std::string> all(keys.begin(), keys.end());
    all.insert(other_keys.begin(), other_keys.end());
    EXPECT_EQ(all.size(), 66u) << "two new key files share a key";
}

// A key file written inside a git work tree is one "git add" away from the
// repository: keys new still writes it and exits 0, and warns once it is
// written, naming the work tree's top folder, the nearest folder from the
// file's own up that holds a ".git" folder or file. The folders are those of
// the file where it is, so a link out of a work tree leads out of it, and a
// link into one leads in.
struct WorkTreeCase {
    const char* name;
    std::vector<std::string> git_folders;  // ".git" folders to make, in the scratch folder
    std::vector<std::string> git_files;    // ".git" files, as a linked work tree has
    std::vector<std::pair<std::string, std::string>> links;  // {link, folder it points at}
    const char* output;                                      // keys new's -o
    const char* top;  // the work tree's top folder, or nullptr for no warning
};

void PrintTo(const WorkTreeCase& work_tree, std::ostream* out) { *out << work_tree.name; }

class KeysNewWorkTreeTest : public testing::TestWithParam<WorkTreeCase> {};

TEST_P(KeysNewWorkTreeTest, WarnsAfterWritingAKeyFileInsideAGitWorkTree) {
    const WorkTreeCase& work_tree = GetParam();
    const ScratchFolder folder;
    std::filesystem::create_directories(folder / "a/b");
    for (const std::string& git : work_tree.git_folders) {
        std::filesystem::create_directories(folder / git);
    }
    for (const std::string& git : work_tree.git_files) write_file(folder / git, "gitdir: ../x\n");
    for (const auto& [link, target] : work_tree.links) {
        std::filesystem::create_directories(folder / target);
        std::filesystem::create_directory_symlink(folder / target, folder / link);
    }
    const std::string path = folder / work_tree.output;

    const CommandResult created = run_ri3zed({"keys", "new", "-o", path});
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.out, "");
    const std::vector<std::string> keys = keys_in_file(read_file(path));
    EXPECT_EQ(keys.size(), 33u) << "the key file is written all the same";
    std::string expected_err;
    if (work_tree.top != nullptr) {
        const std::string top =
            (std::filesystem::canonical(folder.path()) / work_tree.top).lexically_normal();
        expected_err = "ri3zed: warning: " + path + ": this key file is inside the git work tree " +
                       top.substr(0, top.find_last_not_of('/') + 1) +
                       " and should not be committed\n";
    }
    EXPECT_EQ(created.err, expected_err);
    expect_no_key_text(created.out + created.err, keys);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, KeysNewWorkTreeTest,
    testing::Values(WorkTreeCase{"no_work_tree", {}, {}, {}, "a/b/site.keys", nullptr},
                    WorkTreeCase{"git_folder_beside", {"a/b/.git"}, {}, {}, "a/b/site.keys", "a/b"},
                    WorkTreeCase{"git_folder_further_up", {".git"}, {}, {}, "a/b/site.keys", "."},
                    WorkTreeCase{
                        "git_file_of_a_linked_work_tree", {}, {"a/.git"}, {}, "a/b/site.keys", "a"},
                    WorkTreeCase{"nearest_of_two", {".git"}, {"a/.git"}, {}, "a/b/site.keys", "a"},
                    WorkTreeCase{"link_out_of_a_work_tree",
                                 {"a/.git"},
                                 {},
                                 {{"a/b/out", "elsewhere"}},
                                 "a/b/out/site.keys",
                                 nullptr},
                    WorkTreeCase{"link_into_a_work_tree",
                                 {"repository/.git"},
                                 {},
                                 {{"in", "repository/keys"}},
                                 "in/site.keys",
                                 "repository"}),
    [](const auto& info) { return std::string(info.param.name); });

// getrandom() as a system may give it, through a preloaded stand-in
// (getrandom_shim.c): refused, which must fail the command and leave no
// file, or interrupted and cut short, which must still give a whole file.
struct RandomCase {
    const char* name;
    const char* getrandom;  // RI3ZED_TEST_GETRANDOM
    bool refused;
};

void PrintTo(const RandomCase& random, std::ostream* out) { *out << random.name; }

class KeysNewRandomTest : public testing::TestWithParam<RandomCase> {};

TEST_P(KeysNewRandomTest, FailsWithoutAFileOrCarriesOnAsTheSystemSays) {
#ifndef RI3ZED_GETRANDOM_SHIM
    GTEST_SKIP() << "a sanitized build preloads nothing into the command";
#else
    const RandomCase& random = GetParam();
    const ScratchFolder folder;
    const std::string path = folder / "fresh.keys";

    const CommandResult created = run_ri3zed(
        {"keys", "new", "-o", path}, {},
        {{"LD_PRELOAD", RI3ZED_GETRANDOM_SHIM}, {"RI3ZED_TEST_GETRANDOM", random.getrandom}});
    if (random.refused) {
        EXPECT_EQ(created.status, 1);
        EXPECT_EQ(created.err,
                  "ri3zed: the system's random generator failed; no key file written\n");
        EXPECT_EQ(created.out, "");
        EXPECT_FALSE(std::filesystem::exists(path)) << "a failed keys new left " << path;
        return;
    }
    ASSERT_EQ(created.status, 0) << created.err;
    const std::vector<std::string> keys = keys_in_file(read_file(path));
    ASSERT_EQ(keys.size(), 33u);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 33u);
    const CommandResult checked = run_ri3zed({"keys", "check", path});
    EXPECT_EQ(checked.status, 0) << checked.err;
#endif
}

INSTANTIATE_TEST_SUITE_P(Generators, KeysNewRandomTest,
                         testing::Values(RandomCase{"no_such_call", "ENOSYS", true},
                                         RandomCase{"forbidden", "EPERM", true},
                                         RandomCase{"interrupted_and_short", "short", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A key file that the library would reject, and the line and reason that
// keys check must report for it.
struct BadKeyFile {
    const char* name;
    std::string text;
    int line;
    const char* reason;
};

// Test names and failure messages show a case by its name.
void PrintTo(const BadKeyFile& bad, std::ostream* out) { *out << bad.name; }

std::string without_line(const std::string& text, const std::string& line_start) {
    std::string result = text;
    const std::size_t at = result.find("\n" + line_start);
    result.erase(at + 1, result.find('\n', at + 1) - at);
    return result;
}

// Old Mac text: CR alone ends each line.
std::string with_cr_line_ends(std::string text) {
    for (char& c : text) c = c == '\n' ? '\r' : c;
    return text;
}

class KeysCheckTest : public testing::TestWithParam<BadKeyFile> {};

TEST_P(KeysCheckTest, ReportsPathLineAndReasonWithoutKeys) {
    const BadKeyFile& bad = GetParam();
    const ScratchFolder folder;
    const std::string path = folder / "bad.keys";
    write_file(path, bad.text);

    const CommandResult checked = run_ri3zed({"keys", "check", path});
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.err,
              "ri3zed: " + path + ":" + std::to_string(bad.line) + ": " + bad.reason + "\n");
    EXPECT_EQ(checked.out, "");
    expect_no_key_text(checked.out + checked.err, test_key_texts());

    // The transforms refuse the same file, naming the same place.
    const CommandResult encrypted = run_ri3zed({"zu-enc", "--index", "0", "--keys", path}, "data");
    EXPECT_EQ(encrypted.status, 1);
    EXPECT_NE(encrypted.err.find("key material unavailable: " + path + ":" +
                                 std::to_string(bad.line) + ": "),
              std::string::npos)
        << encrypted.err;
    EXPECT_EQ(encrypted.out, "");
    expect_no_key_text(encrypted.err, test_key_texts());
}

// Line 1 of the test file is a comment, line 2 entry 0, ..., line 34 "second".
const std::string good = test_key_file_text();

INSTANTIATE_TEST_SUITE_P(
    Files, KeysCheckTest,
    testing::Values(
        BadKeyFile{"entry_twice", good + "7 " + index_key_hex(7) + "\n", 35,
                   "this name appears more than once"},
        BadKeyFile{"key_too_short", "# keys\n0 0123\n", 2,
                   "key must be exactly 16 hexadecimal digits"},
        BadKeyFile{"key_not_hex", "# keys\n\n0 0123456789abcdeg\n", 3,
                   "key contains a character that is not a hexadecimal digit"},
        BadKeyFile{"unknown_name", good + "32 " + index_key_hex(0) + "\n", 35,
                   "unknown name (expected 0 to 31 or \"second\")"},
        BadKeyFile{"index_missing", without_line(good, "31 "), 33, "no entry for index 31"},
        BadKeyFile{"second_missing", without_line(good, "second "), 33, "no entry for \"second\""},
        BadKeyFile{"old_mac_line_ends", with_cr_line_ends(good), 1,
                   "carriage return without a line feed (line ends must be LF or CRLF)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The key check value names a key file's keys without showing them: the one
// openssl computes from the same keys, which changes with the first and the
// last index key and with the second key.
TEST(KeysCheck, ReportsTheKeyCheckValueThatOpensslComputes) {
    std::vector<std::string> test_index_keys;
    for (int index = 0; index < 32; ++index) test_index_keys.push_back(index_key_hex(index));
    const struct {
        const char* what;
        int changed_index;  // -1: none; 32: the second key
    } rows[] = {{"the test keys", -1},
                {"index key 0 changed", 0},
                {"index key 31 changed", 31},
                {"second key changed", 32}};
    const ScratchFolder folder;
    const std::string path = folder / "site.keys";
    std::vector<std::string> values;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> index_keys = test_index_keys;
        std::string second_key = second_key_hex;
        if (row.changed_index >= 0) {
            std::string& key = row.changed_index == 32 ? second_key : index_keys[row.changed_index];
            // The first digit: the low bit of each byte is a parity bit,
            // which DES leaves out.
            key[0] = key[0] == '6' ? '4' : '6';
        }
        std::string text = "# keys\n";
        for (int index = 0; index < 32; ++index) {
            text += std::to_string(index) + " " + index_keys[index] + "\n";
        }
        write_file(path, text + "second " + second_key + "\n");
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);

        const CommandResult checked = run_ri3zed({"keys", "check", path});
        const std::string expected = openssl_key_check_value(index_keys, second_key);
        EXPECT_EQ(checked.status, 0) << checked.err;
        EXPECT_EQ(checked.out, key_check_report(path, expected));
        EXPECT_EQ(checked.err, "");
        values.push_back(expected);
    }
    EXPECT_EQ(std::set<std::string>(values.begin(), values.end()).size(), std::size(rows))
        << "a changed key left the key check value as it was";
}

// The installed command runs with the installed library, found through its
// run path: with no PATH and no RI3ZED_KEYS, keys check looks beside it.
TEST(KeysCheck, DefaultsToTheFileBesideTheInstalledLibrary) {
    if (configured_key_file() != nullptr) {
        GTEST_SKIP() << "this build reads its default key file, " << configured_key_file();
    }
    const CommandResult checked = run_ri3zed({"keys", "check"});
    EXPECT_EQ(checked.status, 1);
    const std::string prefix = "ri3zed: ", suffix = "/Ri3zed.keys: no such file\n";
    ASSERT_TRUE(checked.err.starts_with(prefix) && checked.err.ends_with(suffix)) << checked.err;
    const std::string folder_named =
        checked.err.substr(prefix.size(), checked.err.size() - prefix.size() - suffix.size());
    EXPECT_EQ(std::filesystem::weakly_canonical(folder_named),
              std::filesystem::weakly_canonical(RI3ZED_INSTALLED_LIBRARY_DIR));

    const ScratchFolder folder;
    const std::string path = folder / "named.keys";
    write_file(path, test_key_file_text());
    ::chmod(path.c_str(), 0600);
    const CommandResult named = run_ri3zed({"keys", "check"}, "", {{"RI3ZED_KEYS", path}});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, key_check_report(path, test_keys_check_value()));
    EXPECT_EQ(named.err, "");
}

// A build configured with RI3ZED_DEFAULT_KEY_FILE, as the Debian packages are
// (tests/configured_key_file_build.cmake makes one, with its default file in
// the build tree): keys check with no PATH checks that file, and the library
// reads it, whenever RI3ZED_KEYS is unset or empty; RI3ZED_KEYS still comes
// first, for both.
TEST(ConfiguredKeyFile, KeysCheckAndTheLibraryReadTheBuildsDefaultFile) {
    const std::filesystem::path default_file = RI3ZED_CONFIGURED_KEY_FILE;
    const auto run = [](const std::vector<std::string>& arguments, const std::string& input,
                        const Environment& environment) {
        std::vector<std::string> full = {RI3ZED_CONFIGURED_COMMAND};
        full.insert(full.end(), arguments.begin(), arguments.end());
        return run_program(full, input, environment);
    };
    // The file is the build's, so it is made here and removed however the
    // test ends.
    struct RemovedAtTheEnd {
        std::filesystem::path file;
        ~RemovedAtTheEnd() { std::filesystem::remove(file); }
    } const default_file_removed{default_file};
    std::filesystem::remove(default_file);
    std::filesystem::create_directories(default_file.parent_path());

    const ScratchFolder folder;
    const std::string named = folder / "named.keys";  // never written
    const std::string report = key_check_report(default_file.string(), test_keys_check_value());
    const std::string plain = "under the default key file";
    const std::string cipher =
        openssl_ecb("des-ede-ecb", index_key_hex(5) + second_key_hex, padded(plain, ' '));
    const struct {
        const char* what;
        bool default_file_written;
        Environment environment;
        int status;
        std::string out;  // keys check's
        std::string err;  // keys check's
    } rows[] = {
        {"no default file yet",
         false,
         {},
         1,
         "",
         "ri3zed: " + default_file.string() + ": no such file\n"},
        {"the default file", true, {}, 0, report, ""},
        {"RI3ZED_KEYS empty", true, {{"RI3ZED_KEYS", ""}}, 0, report, ""},
        {"RI3ZED_KEYS first",
         true,
         {{"RI3ZED_KEYS", named}},
         1,
         "",
         "ri3zed: " + named + ": no such file\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.default_file_written) {
            write_file(default_file, test_key_file_text());
            ASSERT_EQ(::chmod(default_file.c_str(), 0600), 0);
        }
        const CommandResult checked = run({"keys", "check"}, "", row.environment);
        EXPECT_EQ(checked.status, row.status);
        EXPECT_EQ(checked.out, row.out);
        EXPECT_EQ(checked.err, row.err);
        expect_no_key_text(checked.out + checked.err, test_key_texts());

        // The library reads the same file: zu-enc without --keys encrypts
        // under its entry 5, as openssl does, or fails where keys check did.
        const CommandResult encrypted = run({"zu-enc", "--index", "5"}, plain, row.environment);
        EXPECT_EQ(encrypted.status, row.status) << encrypted.err;
        EXPECT_EQ(encrypted.out, row.status == 0 ? cipher : "");
        expect_no_key_text(encrypted.err, test_key_texts());
    }
}

// A valid key file's mode, and what keys check must say about it: a file
// others may read is reported but passes; one they may write fails, since
// they could swap the keys.
struct ModeCase {
    const char* name;
    mode_t mode;
    int status;
    const char* message;  // standard error after "ri3zed: " and the path; "" for none
};

void PrintTo(const ModeCase& mode_case, std::ostream* out) { *out << mode_case.name; }

class KeysCheckModeTest : public testing::TestWithParam<ModeCase> {};

constexpr char readable_advice[] = "; a key file is a secret for its owner alone (chmod 600)\n";
constexpr char writable_advice[] =
    ", who could swap the keys; only its owner may write it (chmod 600)\n";

TEST_P(KeysCheckModeTest, WarnsWhenOthersMayReadAndFailsWhenTheyMayWrite) {
    const ModeCase& mode_case = GetParam();
    const ScratchFolder folder;
    const std::string path = folder / "site.keys";
    write_file(path, test_key_file_text());
    ASSERT_EQ(::chmod(path.c_str(), mode_case.mode), 0);

    const CommandResult checked = run_ri3zed({"keys", "check", path});
    EXPECT_EQ(checked.status, mode_case.status) << checked.err;
    const std::string report = key_check_report(path, test_keys_check_value());
    EXPECT_EQ(checked.out, mode_case.status == 0 ? report : "");
    std::string expected_err;
    if (*mode_case.message != '\0') {
        const bool warned = mode_case.status == 0;
        expected_err = std::string("ri3zed: ") + (warned ? "warning: " : "") + path + ": " +
                       mode_case.message + (warned ? readable_advice : writable_advice);
    }
    EXPECT_EQ(checked.err, expected_err);
    expect_no_key_text(checked.out + checked.err, test_key_texts());

    // A path that looks like a key stays hidden in the mode messages too.
    const std::string key_named = folder / (std::string(index_key_hex(3)) + ".keys");
    write_file(key_named, test_key_file_text());
    ASSERT_EQ(::chmod(key_named.c_str(), mode_case.mode), 0);
    const CommandResult hidden = run_ri3zed({"keys", "check", key_named});
    EXPECT_EQ(hidden.status, mode_case.status) << hidden.err;
    EXPECT_EQ(hidden.err.find(key_named), std::string::npos) << hidden.err;
    expect_no_key_text(hidden.out + hidden.err, test_key_texts());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, KeysCheckModeTest,
    testing::Values(ModeCase{"owner_only", 0600, 0, ""}, ModeCase{"owner_read_only", 0400, 0, ""},
                    ModeCase{"group_reads", 0640, 0, "readable by group"},
                    ModeCase{"others_read", 0604, 0, "readable by others"},
                    ModeCase{"group_and_others_read", 0644, 0, "readable by group and others"},
                    ModeCase{"group_writes", 0620, 1, "writable by group"},
                    ModeCase{"others_write", 0602, 1, "writable by others"},
                    ModeCase{"everyone_writes", 0666, 1, "writable by group and others"}),
    [](const auto& info) { return std::string(info.param.name); });

// The folders on the way to a key file: whoever may replace what one of them
// holds could swap the keys as surely as by writing the file, so keys check
// fails; a folder others may write with the sticky bit (as /tmp) only lets
// them add files beside it, which it warns about.
enum class Layout {
    in_the_folder,           // FOLDER/site.keys
    below_the_folder,        // FOLDER/sub/site.keys, sub the owner's alone
    linked_from_the_folder,  // FOLDER/site.keys, a link to a file in a private folder
    linked_by_another_user   // the same, the link owned by nobody
};

struct FolderCase {
    const char* name;
    mode_t folder_mode;
    bool folder_owned_by_nobody;
    Layout layout;
    int status;
    // What keys check says of FOLDER after "the folder FOLDER " (of the link
    // after "the symbolic link FOLDER/site.keys " for linked_by_another_user);
    // "" for nothing.
    const char* message;
};

void PrintTo(const FolderCase& folder_case, std::ostream* out) { *out << folder_case.name; }

class KeysCheckFolderTest : public testing::TestWithParam<FolderCase> {};

TEST_P(KeysCheckFolderTest, FailsWhenOthersCouldReplaceTheFileAndWarnsWhenTheyMayAddFiles) {
    const FolderCase& folder_case = GetParam();
    const bool link_owned_by_nobody = folder_case.layout == Layout::linked_by_another_user;
    if ((folder_case.folder_owned_by_nobody || link_owned_by_nobody) && ::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder or a link to another user needs root";
    }
    const ScratchFolder scratch;
    const std::string folder = scratch / "folder";
    std::filesystem::create_directory(folder);
    std::string path = folder + "/site.keys";
    std::string file = path;
    if (folder_case.layout == Layout::below_the_folder) {
        std::filesystem::create_directory(folder + "/sub");
        path = file = folder + "/sub/site.keys";
    } else {
        std::filesystem::create_directory(scratch / "private");
        file = scratch / "private" / "site.keys";
        std::filesystem::create_symlink("../private/site.keys", path);
        if (link_owned_by_nobody) {
            ASSERT_EQ(::lchown(path.c_str(), 65534, static_cast<gid_t>(-1)), 0);
        }
    }
    write_file(file, test_key_file_text());
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    if (folder_case.folder_owned_by_nobody) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), folder_case.folder_mode), 0);

    const CommandResult checked = run_ri3zed({"keys", "check", path});
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(checked.status, folder_case.status) << checked.err;
    const std::string report = key_check_report(path, test_keys_check_value());
    EXPECT_EQ(checked.out, folder_case.status == 0 ? report : "");
    std::string expected_err;
    if (*folder_case.message != '\0') {
        const bool warned = folder_case.status == 0;
        expected_err = std::string("ri3zed: ") + (warned ? "warning: " : "") + path +
                       ": the folder " + folder + " " + folder_case.message +
                       (warned ? "; a key file belongs in a folder that no one else may change\n"
                               : ", who could swap the key file; keep it in folders that no one "
                                 "else may change\n");
        if (link_owned_by_nobody && !warned) {
            expected_err = "ri3zed: " + path + ": the symbolic link " + path + " " +
                           folder_case.message +
                           ", who could turn it to other keys; a link on the way to a key file "
                           "must belong to root or the file's owner\n";
        }
    }
    EXPECT_EQ(checked.err, expected_err);
    expect_no_key_text(checked.out + checked.err, test_key_texts());
}

constexpr char sticky_and_writable[] =
    "is writable by group and others (its sticky bit keeps them from replacing the key file)";

INSTANTIATE_TEST_SUITE_P(
    Folders, KeysCheckFolderTest,
    testing::Values(
        FolderCase{"owner_only", 0700, false, Layout::in_the_folder, 0, ""},
        FolderCase{"others_may_read", 0755, false, Layout::in_the_folder, 0, ""},
        FolderCase{"group_writes", 0770, false, Layout::in_the_folder, 1, "is writable by group"},
        FolderCase{"others_write", 0703, false, Layout::in_the_folder, 1, "is writable by others"},
        FolderCase{"everyone_writes", 0777, false, Layout::in_the_folder, 1,
                   "is writable by group and others"},
        FolderCase{"everyone_writes_with_the_sticky_bit", 01777, false, Layout::in_the_folder, 0,
                   sticky_and_writable},
        FolderCase{"another_users_folder", 0755, true, Layout::in_the_folder, 1,
                   "belongs to user nobody"},
        FolderCase{"another_users_sticky_folder", 01777, true, Layout::in_the_folder, 1,
                   "belongs to user nobody"},
        FolderCase{"another_users_writable_folder", 0777, true, Layout::in_the_folder, 1,
                   "belongs to user nobody and is writable by group and others"},
        FolderCase{"writable_folder_further_up", 0777, false, Layout::below_the_folder, 1,
                   "is writable by group and others"},
        FolderCase{"sticky_folder_further_up", 01777, false, Layout::below_the_folder, 0, ""},
        FolderCase{"link_in_a_writable_folder", 0777, false, Layout::linked_from_the_folder, 1,
                   "is writable by group and others"},
        FolderCase{"link_in_a_sticky_folder", 01777, false, Layout::linked_from_the_folder, 0,
                   sticky_and_writable},
        // The sticky bit lets the link's owner remove it and make another.
        FolderCase{"another_users_link_in_a_sticky_folder", 01777, false,
                   Layout::linked_by_another_user, 1, "belongs to user nobody"},
        FolderCase{"another_users_link_in_a_private_folder", 0700, false,
                   Layout::linked_by_another_user, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ri3zed::cli_test
