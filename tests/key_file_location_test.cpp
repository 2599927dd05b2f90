// The key file beside the library is the one beside the file that was
// loaded, however the host named that file and wherever its working folder
// is by the first ZuEnc. A build that names its own default key file
// (RI3ZED_DEFAULT_KEY_FILE) never looks there; tests/cli checks that one.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "Ri3zed.h"
#include "keys/key_file.hpp"
#include "support/fresh_library.hpp"
#include "support/hex.hpp"
#include "support/key_file_fixture.hpp"
#include "support/openssl_reference.hpp"
#include "support/transformed.hpp"

namespace ri3zed::test {
namespace {

const Bytes sample = from_text("located beside the library");

// What ZuEnc at index 4 must give for sample under keys.
Bytes expected_cipher(const TestKeys& keys) {
    return evp_des_ede_ecb(padded(sample, 0x20), keys.index_keys[4], keys.second_key, true);
}

// Keys for the decoy files, which a wrong lookup would read: index 4 differs.
TestKeys decoy_keys() {
    TestKeys keys = standard_test_keys();
    keys.index_keys[4] = from_hex("fedcba9876543210");
    return keys;
}

// Every test here looks beside the library, which a build that names its own
// default key file never does.
class KeyFileLocation : public testing::Test {
protected:
    void SetUp() override {
        if (configured_key_file() != nullptr) {
            GTEST_SKIP() << "this build reads its default key file, " << configured_key_file();
        }
    }
};

void write_key_file(const std::filesystem::path& folder, const TestKeys& keys) {
    std::filesystem::create_directories(folder);
    write_file(folder / "Ri3zed.keys", key_file_text(keys));
}

// The working folder, put back at the end of the scope.
class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedWorkingFolder() { std::filesystem::current_path(previous_); }
    ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
    ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

    void move_to(const std::filesystem::path& folder) { std::filesystem::current_path(folder); }

private:
    std::filesystem::path previous_;
};

TEST_F(KeyFileLocation, ALibraryLoadedByARelativePathFindsItsFileAfterTheHostMoves) {
    ASSERT_NE(expected_cipher(decoy_keys()), expected_cipher(standard_test_keys()));
    const ScopedEnvironment variable("RI3ZED_KEYS", std::nullopt);
    // The loader hands back an already loaded library for a name it has
    // seen, so each row names its copy differently.
    for (const char* relative_folder : {"lib", "./lib"}) {
        SCOPED_TRACE(relative_folder);
        ScratchFolder home;
        ScratchFolder elsewhere;
        write_key_file(home / "lib", standard_test_keys());
        // Where a lookup relative to the working folder would land after the
        // move.
        write_key_file(elsewhere / "lib", decoy_keys());

        ScopedWorkingFolder working_folder(home.path());
        const FreshLibrary library(relative_folder);
        working_folder.move_to(elsewhere.path());
        EXPECT_EQ(to_hex(transformed(library.zu_enc, sample, 4)),
                  to_hex(expected_cipher(standard_test_keys())));
    }
}

// An upgrade renames a new library file over the one a running host loaded
// by a relative name, and the host has moved by its first ZuEnc: the file
// beside the library is still the one in the folder it was loaded from,
// never one found from the new working folder.
TEST_F(KeyFileLocation, ALibraryReplacedOnDiskAfterARelativeLoadKeepsItsFolder) {
    const ScopedEnvironment variable("RI3ZED_KEYS", std::nullopt);
    ScratchFolder home;
    ScratchFolder elsewhere;
    write_key_file(home / "lib", standard_test_keys());
    write_key_file(elsewhere / "lib", decoy_keys());

    ScopedWorkingFolder working_folder(home.path());
    const FreshLibrary library("lib");
    const auto file = home / "lib" / built_library_path().filename();
    std::filesystem::copy_file(built_library_path(), home / "new-version");
    std::filesystem::rename(home / "new-version", file);
    working_folder.move_to(elsewhere.path());
    EXPECT_EQ(to_hex(transformed(library.zu_enc, sample, 4)),
              to_hex(expected_cipher(standard_test_keys())));
}

// The kernel's record of the library's file is used only when it names that
// very file; otherwise the name the library was loaded by (absolute here)
// gives the folder.
TEST_F(KeyFileLocation, TheKernelsRecordOfTheFileIsCheckedBeforeItIsUsed) {
    const ScopedEnvironment variable("RI3ZED_KEYS", std::nullopt);
    const struct {
        const char* what;
        const char* folder;        // the library's folder
        const char* decoy_folder;  // where a misreading of the record would look, or null
        bool replaced_after_load;  // the library file is replaced, as an upgrade does
    } rows[] = {
        // The kernel writes the newline as \012; a copy of the library sits
        // in the decoy folder too, so only its inode tells it apart.
        {"a newline in the folder name", "new\nline", "new\\012line", false},
        // The record then ends in " (deleted)".
        {"the library file replaced since it was loaded", "lib", nullptr, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder home;
        write_key_file(home / row.folder, standard_test_keys());
        if (row.decoy_folder != nullptr) {
            write_key_file(home / row.decoy_folder, decoy_keys());
            std::filesystem::copy_file(built_library_path(),
                                       home / row.decoy_folder / built_library_path().filename());
        }
        const FreshLibrary library(home / row.folder);
        if (row.replaced_after_load) {
            const auto file = home / row.folder / built_library_path().filename();
            std::filesystem::copy_file(built_library_path(), home / "new-version");
            std::filesystem::rename(home / "new-version", file);
        }
        EXPECT_EQ(to_hex(transformed(library.zu_enc, sample, 4)),
                  to_hex(expected_cipher(standard_test_keys())));
    }
}

// In the environment of this program run again as a host (see below): the
// folder that host moves to before its first ZuEnc.
constexpr char host_moves_to_variable[] = "RI3ZED_TEST_HOST_MOVES_TO";

// The name the loader gave the library this program is linked against.
std::string linked_library_name() {
    void* handle = dlopen("libRi3zed.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return "(not loaded)";
    link_map* library = nullptr;
    std::string name = dlinfo(handle, RTLD_DI_LINKMAP, &library) == 0 ? library->l_name : "";
    dlclose(handle);
    return name;
}

// Runs this test alone in a new process of this program, in folder, and
// returns its wait status. Its report goes to this program's output.
int run_this_test_again_in(const std::filesystem::path& folder) {
    const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test.test_suite_name() + "." + test.name();
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(folder.c_str()) == 0) {
            execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    int status = -1;
    if (child > 0) waitpid(child, &status, 0);
    return status;
}

// A host linked against the library and started with LD_LIBRARY_PATH=lib,
// which then moves elsewhere: this program, run again so, plays it.
TEST_F(KeyFileLocation, AHostStartedWithARelativeLibrarySearchPathFindsTheFileAfterItMoves) {
    if (const char* moves_to = std::getenv(host_moves_to_variable)) {
        // The program's own start named a key file in RI3ZED_KEYS; this host
        // has none.
        const ScopedEnvironment variable("RI3ZED_KEYS", std::nullopt);
        ASSERT_EQ(linked_library_name(), "lib/libRi3zed.so.1");
        const ScopedWorkingFolder working_folder(moves_to);
        EXPECT_EQ(to_hex(transformed(ZuEnc, sample, 4)),
                  to_hex(expected_cipher(standard_test_keys())));
        return;
    }
    ScratchFolder home;
    ScratchFolder elsewhere;
    write_key_file(home / "lib", standard_test_keys());
    std::filesystem::copy_file(built_library_path(), home / "lib" / "libRi3zed.so.1");
    write_key_file(elsewhere / "lib", decoy_keys());

    const char* search_path = std::getenv("LD_LIBRARY_PATH");
    const ScopedEnvironment relative_search_path(
        "LD_LIBRARY_PATH",
        std::string("lib") + (search_path ? std::string(":") + search_path : ""));
    const ScopedEnvironment moves_to(host_moves_to_variable, elsewhere.path().string());
    const int status = run_this_test_again_in(home.path());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the host's own report is above (wait status " << status << ")";
}

}  // namespace
}  // namespace ri3zed::test
