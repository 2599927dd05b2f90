// -o OUT end to end: a replaced file appears whole or not at all, whatever
// stops the command, and on both ways of making it (a file without a name,
// or a hidden temporary file where the file system has no such files);
// descriptors are written as a shell redirect writes them; long names,
// symbolic links, owners, modes, access lists and extended attributes, and
// the files a user may not write.

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "chunk_transform.hpp"
#include "cli_support.hpp"

extern char** environ;

namespace ri3zed::cli_test {
namespace {

namespace fs = std::filesystem;
using ri3zed::cli::chunk_size;

constexpr uid_t nobody = 65534;
constexpr gid_t nobody_group = 65534;

bool running_as_root() { return ::geteuid() == 0; }

// The two ways the command makes a replacement file.
enum class Route {
    unnamed_file,  // O_TMPFILE: the file has no name until the run succeeds
    named_file,    // a hidden temporary file, where open(O_TMPFILE) fails
};

std::string route_name(Route route) { return route == Route::unnamed_file ? "unnamed" : "named"; }

void PrintTo(Route route, std::ostream* out) { *out << route_name(route); }

// The architecture a seccomp filter must check for, 0 where the test has none
// (and so cannot make the command take the named route).
#if defined(__x86_64__) && !defined(__ILP32__)
constexpr std::uint32_t seccomp_architecture = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr std::uint32_t seccomp_architecture = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr std::uint32_t seccomp_architecture = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t seccomp_architecture = 0;
#endif

bool route_available(Route route) {
    return route == Route::unnamed_file || seccomp_architecture != 0;
}

// How the command's process is set up before it starts.
struct Launch {
    // {number in the command, descriptor here}; by default standard input is
    // a pipe fed by feed(), and standard output and error go to files.
    std::vector<std::pair<int, int>> descriptors;
    Route route = Route::unnamed_file;
    // As root, run as nobody (a copy of the command that nobody can reach).
    bool unprivileged = false;
    std::optional<rlim_t> file_size_limit;
    int ignored_signal = 0;
    // fsetxattr fails with ENOSPC, as on a file system with no room left
    // for extended attributes.
    bool refuse_attributes = false;
    // More of the command's environment, "NAME=VALUE".
    std::vector<std::string> environment;
};

// A copy of the installed command and its library in a folder every user may
// read, for runs as nobody: the install prefix may sit in a folder only its
// owner can enter. The command finds its library at $ORIGIN/../LIBDIR.
std::string command_for_everyone() {
    static const ScratchFolder copy;
    static std::string command;
    if (!command.empty()) return command;
    const fs::path installed = RI3ZED_INSTALLED_COMMAND;
    const fs::path prefix = installed.parent_path().parent_path();
    const fs::path library_dir = RI3ZED_INSTALLED_LIBRARY_DIR;
    const fs::path bin = copy.path() / installed.parent_path().lexically_relative(prefix);
    const fs::path lib = copy.path() / library_dir.lexically_relative(prefix);
    fs::create_directories(bin);
    fs::create_directories(lib);
    fs::copy_file(installed, bin / installed.filename());
    ::chmod((bin / installed.filename()).c_str(), 0755);
    for (const auto& entry : fs::directory_iterator(library_dir)) {
        if (entry.path().filename().string().rfind("libRi3zed.so", 0) == 0) {
            fs::copy(entry.path(), lib / entry.path().filename(), fs::copy_options::copy_symlinks);
        }
    }
    for (fs::path folder = lib; folder != copy.path().parent_path();
         folder = folder.parent_path()) {
        ::chmod(folder.c_str(), 0755);
    }
    ::chmod(bin.c_str(), 0755);
    command = (bin / installed.filename()).string();
    return command;
}

// Makes system calls fail in this process and the program it runs, as on a
// file system that lacks a feature or is full: with unnamed_files,
// open(O_TMPFILE) fails with EOPNOTSUPP, as where no file can be made
// without a name; with attributes, fsetxattr fails with ENOSPC.
bool refuse_system_calls(bool unnamed_files, bool attributes) {
    // The low half of openat's flags (every architecture above is little
    // endian); O_TMPFILE includes O_DIRECTORY, so only its own bit is tested.
    constexpr std::uint32_t flags_offset = offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t);
    constexpr std::uint32_t unnamed_bit = O_TMPFILE & ~O_DIRECTORY;
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, seccomp_architecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    if (attributes) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fsetxattr, 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSPC));
    }
    if (unnamed_files) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3));
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags_offset));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, unnamed_bit, 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The command running as a child process set up as launch says.
class RunningCommand {
public:
    RunningCommand(const std::vector<std::string>& arguments, const Launch& launch) {
        std::signal(SIGPIPE, SIG_IGN);  // feed() to a command that has stopped
        const bool switch_user = launch.unprivileged && running_as_root();
        std::vector<std::string> argument_texts = {switch_user ? command_for_everyone()
                                                               : RI3ZED_INSTALLED_COMMAND};
        argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment_texts;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            if (name != "RI3ZED_KEYS" && name != "LD_LIBRARY_PATH")
                environment_texts.push_back(text);
        }
        environment_texts.insert(environment_texts.end(), launch.environment.begin(),
                                 launch.environment.end());
        std::vector<char*> argv = pointers_to(argument_texts);
        std::vector<char*> envp = pointers_to(environment_texts);

        int input[2];
        EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
        const int out = ::open((streams_ / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const int err = ::open((streams_ / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        std::vector<std::pair<int, int>> descriptors = {
            {STDIN_FILENO, input[0]}, {STDOUT_FILENO, out}, {STDERR_FILENO, err}};
        descriptors.insert(descriptors.end(), launch.descriptors.begin(), launch.descriptors.end());

        pid_ = ::fork();
        if (pid_ == 0) {
            // First out of the way of the numbers they go to, then in place
            // (a later entry for the same number wins).
            for (auto& [number, source] : descriptors) {
                source = ::fcntl(source, F_DUPFD_CLOEXEC, 100);
            }
            for (const auto& [number, source] : descriptors) ::dup2(source, number);
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            if (launch.file_size_limit) {
                const rlimit limit{*launch.file_size_limit, *launch.file_size_limit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            // The command starts as from a shell: default actions, none
            // blocked, but for what the case ignores.
            for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
                std::signal(signal_number, SIG_DFL);
            }
            if (launch.ignored_signal != 0) std::signal(launch.ignored_signal, SIG_IGN);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (switch_user && (::setgroups(0, nullptr) != 0 || ::setgid(nobody_group) != 0 ||
                                ::setuid(nobody) != 0)) {
                ::_exit(125);
            }
            const bool named_route = launch.route == Route::named_file;
            if ((named_route || launch.refuse_attributes) &&
                !refuse_system_calls(named_route, launch.refuse_attributes)) {
                ::_exit(126);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        EXPECT_GT(pid_, 0);
        ::close(input[0]);
        ::close(out);
        ::close(err);
        input_ = input[1];
    }

    ~RunningCommand() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            finish();
        }
    }

    RunningCommand(const RunningCommand&) = delete;
    RunningCommand& operator=(const RunningCommand&) = delete;

    pid_t pid() const { return pid_; }

    void feed(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t put = ::write(input_, data.data() + done, data.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return;  // the command has stopped reading
            done += static_cast<std::size_t>(put);
        }
    }

    // Whether the command, still running, holds an open file in folder that
    // has size bytes or more; polls until it does or the command ends.
    bool wait_until_written(const fs::path& folder, std::size_t size) const {
        const std::string prefix = fs::canonical(folder).string() + "/";
        const std::string descriptors = "/proc/" + std::to_string(pid_) + "/fd";
        for (int attempt = 0; attempt < 60000 && still_running(); ++attempt) {
            std::error_code error;
            for (fs::directory_iterator entry(descriptors, error);
                 !error && entry != fs::end(entry); entry.increment(error)) {
                struct stat status {};
                const std::string file = fs::read_symlink(entry->path(), error).string();
                if (file.rfind(prefix, 0) == 0 && ::stat(entry->path().c_str(), &status) == 0 &&
                    static_cast<std::size_t>(status.st_size) >= size) {
                    return true;
                }
                error.clear();
            }
            const timespec pause{0, 1000000L};
            ::nanosleep(&pause, nullptr);
        }
        return false;
    }

    // Ends standard input, waits for the command to end and returns its
    // status (exit status, or 128 + signal number) and output streams.
    CommandResult finish() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        CommandResult result;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = read_file(streams_ / "out");
        result.err = read_file(streams_ / "err");
        return result;
    }

private:
    static std::vector<char*> pointers_to(std::vector<std::string>& texts) {
        std::vector<char*> pointers;
        pointers.reserve(texts.size() + 1);
        for (std::string& text : texts) pointers.push_back(text.data());
        pointers.push_back(nullptr);
        return pointers;
    }

    // Not yet a zombie: the state letter follows the last ')' in stat.
    bool still_running() const {
        std::string stat;
        try {
            stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
        } catch (const std::exception&) {
            return false;
        }
        const std::size_t end = stat.rfind(')');
        return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
    }

    ScratchFolder streams_;
    pid_t pid_ = -1;
    int input_ = -1;
};

CommandResult run(const std::vector<std::string>& arguments, const Launch& launch,
                  const std::string& input = {}) {
    RunningCommand command(arguments, launch);
    command.feed(input);
    return command.finish();
}

std::vector<std::string> des_enc_to(const std::string& output) {
    return {"des-enc", "--key", des_key_hex, "-o", output};
}

std::string des_cipher_of(const std::string& plain) {
    return openssl_ecb("des-ecb", des_key_hex, padded(plain, '\0'));
}

// Whatever stops the command part-way, an existing output stays as it was and
// no file is left beside it, on either route. des-dec shows what is at stake:
// the partial output is plain text. The command has written its first chunk
// and waits for more input when the signal arrives.
struct SignalCase {
    const char* name;
    int signal_number;
    bool from_file_size_limit;  // raised by the system at the limit (ulimit -f)
};

void PrintTo(const SignalCase& test_case, std::ostream* out) { *out << test_case.name; }

class StoppedRunTest : public testing::TestWithParam<std::tuple<SignalCase, Route>> {};

TEST_P(StoppedRunTest, LeavesNothingBehind) {
    const auto& [test_case, route] = GetParam();
    if (!route_available(route)) GTEST_SKIP() << "no seccomp filter for this architecture";
    const ScratchFolder folder;
    const std::string out = folder / "out";
    write_file(out, "earlier output\n");
    const std::vector<std::string> before = folder.names();

    Launch launch;
    launch.route = route;
    if (test_case.from_file_size_limit) launch.file_size_limit = 64 * 1024;
    RunningCommand command({"des-dec", "--key", des_key_hex, "-o", out}, launch);
    command.feed(test_data(chunk_size + 8));
    if (!test_case.from_file_size_limit) {
        ASSERT_TRUE(command.wait_until_written(folder.path(), chunk_size))
            << "the command ended before writing its first chunk: " << command.finish().err;
        const std::vector<std::string> during = folder.names();
        if (route == Route::unnamed_file) {
            EXPECT_EQ(during, before) << "the unfinished output has a name";
        } else {
            EXPECT_EQ(during.size(), before.size() + 1) << "no hidden temporary file";
        }
        ASSERT_EQ(::kill(command.pid(), test_case.signal_number), 0);
    }
    const CommandResult result = command.finish();

    EXPECT_EQ(result.status, 128 + test_case.signal_number) << result.err;
    EXPECT_EQ(folder.names(), before) << "the stopped run left a file behind";
    EXPECT_EQ(read_file(out), "earlier output\n");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StoppedRunTest,
    testing::Combine(
        testing::Values(
            SignalCase{"SIGINT", SIGINT, false}, SignalCase{"SIGTERM", SIGTERM, false},
            SignalCase{"SIGHUP", SIGHUP, false}, SignalCase{"SIGQUIT", SIGQUIT, false},
            SignalCase{"SIGPIPE", SIGPIPE, false}, SignalCase{"SIGUSR1", SIGUSR1, false},
            SignalCase{"SIGUSR2", SIGUSR2, false}, SignalCase{"SIGALRM", SIGALRM, false},
            SignalCase{"SIGVTALRM", SIGVTALRM, false}, SignalCase{"SIGPROF", SIGPROF, false},
            SignalCase{"SIGXCPU", SIGXCPU, false}, SignalCase{"realtime", SIGRTMIN + 2, false},
            SignalCase{"file_size_limit", SIGXFSZ, true}),
        testing::Values(Route::unnamed_file, Route::named_file)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" +
               route_name(std::get<1>(info.param));
    });

// A signal the caller ignored (nohup) stays ignored: the run goes on and
// completes.
class IgnoredSignalTest : public testing::TestWithParam<Route> {};

TEST_P(IgnoredSignalTest, DoesNotStopTheRun) {
    if (!route_available(GetParam())) GTEST_SKIP() << "no seccomp filter for this architecture";
    const ScratchFolder folder;
    const std::string out = folder / "out";
    Launch launch;
    launch.route = GetParam();
    launch.ignored_signal = SIGHUP;
    const std::string plain = test_data(chunk_size + 8);
    RunningCommand command(des_enc_to(out), launch);
    command.feed(plain);
    ASSERT_TRUE(command.wait_until_written(folder.path(), chunk_size));
    ASSERT_EQ(::kill(command.pid(), SIGHUP), 0);
    const CommandResult result = command.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(read_file(out) == des_cipher_of(plain));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out"});
}

INSTANTIATE_TEST_SUITE_P(Routes, IgnoredSignalTest,
                         testing::Values(Route::unnamed_file, Route::named_file),
                         [](const auto& info) { return route_name(info.param); });

// SIGKILL cannot be caught, so it strikes wherever it lands; a preloaded
// stand-in (kill_shim.c) lands it at the steps of putting the output in
// place. A new file gets its name in one step, so a kill right after it
// leaves the complete output under that name and nothing else. A
// replacement, or the output of a file system that cannot make a file
// without a name, is named in a private folder ".out.ri3zed-XXXXXX" until it
// is renamed over OUT: a kill before the rename leaves OUT as it was and that
// folder, which only its owner may enter, holding the complete output, plain
// text after des-dec, though the old file let everyone read it.
struct KillCase {
    const char* name;
    Route route;
    bool output_exists;   // mode 0644 before the run
    const char* kill_at;  // RI3ZED_TEST_KILL
    bool killed;
    bool output_in_place;  // afterwards, or as it was (or absent)
};

void PrintTo(const KillCase& test_case, std::ostream* out) { *out << test_case.name; }

class KilledCommitTest : public testing::TestWithParam<KillCase> {};

// Whether nobody may open path for reading (run as nobody, as root may
// open anything).
[[maybe_unused]] bool nobody_may_read(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody_group) != 0 || ::setuid(nobody) != 0) {
            ::_exit(2);
        }
        ::_exit(::open(path.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_P(KilledCommitTest, LeavesTheOutputWholeOrInAPrivateFolder) {
#ifndef RI3ZED_KILL_SHIM
    GTEST_SKIP() << "a sanitized build preloads nothing into the command";
#else
    const KillCase& test_case = GetParam();
    if (!route_available(test_case.route))
        GTEST_SKIP() << "no seccomp filter for this architecture";
    const ScratchFolder folder;
    ::chmod(folder.path().c_str(), 0755);
    const std::string out = folder / "out";
    if (test_case.output_exists) {
        write_file(out, "earlier output\n");
        ASSERT_EQ(::chmod(out.c_str(), 0644), 0);
    }
    const std::string cipher = test_data(2 * 8 * 1024, 47);
    const std::string plain = openssl_ecb("des-ecb", des_key_hex, cipher, true);

    Launch launch;
    launch.route = test_case.route;
    launch.environment = {std::string("LD_PRELOAD=") + RI3ZED_KILL_SHIM,
                          std::string("RI3ZED_TEST_KILL=") + test_case.kill_at};
    const CommandResult result = run({"des-dec", "--key", des_key_hex, "-o", out}, launch, cipher);

    EXPECT_EQ(result.status, test_case.killed ? 128 + SIGKILL : 0) << result.err;
    if (test_case.output_in_place) {
        EXPECT_TRUE(read_file(out) == plain);
    } else if (test_case.output_exists) {
        EXPECT_EQ(read_file(out), "earlier output\n");
    } else {
        EXPECT_FALSE(fs::exists(out));
    }
    std::vector<std::string> left;
    for (const std::string& name : folder.names()) {
        if (name != "out") left.push_back(name);
    }
    if (test_case.output_in_place) {
        EXPECT_EQ(left, std::vector<std::string>{}) << "the output had another name";
        return;
    }
    ASSERT_EQ(left.size(), 1u) << "no private folder was left";
    const fs::path private_folder = folder.path() / left[0];
    EXPECT_TRUE(left[0].starts_with(".out.ri3zed-") && left[0].size() == 18) << left[0];
    struct stat status {};
    ASSERT_EQ(::lstat(private_folder.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    const std::string inside = private_folder / "out";
    ASSERT_TRUE(fs::exists(inside));
    EXPECT_TRUE(read_file(inside) == plain) << "the output in the private folder is not complete";
    if (running_as_root()) {
        EXPECT_FALSE(nobody_may_read(inside)) << "another user may read the left output";
    }
    fs::remove_all(private_folder);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KilledCommitTest,
    testing::Values(KillCase{"new_file_killed_after_its_link", Route::unnamed_file, false,
                             "after_link", true, true},
                    KillCase{"new_file_is_never_renamed", Route::unnamed_file, false,
                             "before_rename", false, true},
                    KillCase{"replacement_killed_after_its_link", Route::unnamed_file, true,
                             "after_link", true, false},
                    KillCase{"replacement_killed_before_the_rename", Route::unnamed_file, true,
                             "before_rename", true, false},
                    KillCase{"named_new_file_killed_before_the_rename", Route::named_file, false,
                             "before_rename", true, false},
                    KillCase{"named_replacement_killed_before_the_rename", Route::named_file, true,
                             "before_rename", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A name naming an open descriptor, or the file standard output or error is
// open on, is written through that descriptor, as a shell redirect would:
// `echo log > app.log; ri3zed ... -o /dev/stdout >> app.log` appends, and in
// `(echo header; ri3zed ... -o /dev/stdout; echo trailer) > out` the three
// follow each other. The file initially holds "log\n", and the test writes
// "trailer\n" through the same descriptor after the run.
struct DescriptorCase {
    const char* name;
    const char* output;  // "{log}" stands for the file's own path
    int descriptor;      // the number the command has the file open on
    bool append;         // opened with O_APPEND (>>), or at its end (>)
};

void PrintTo(const DescriptorCase& test_case, std::ostream* out) { *out << test_case.name; }

class DescriptorOutputTest : public testing::TestWithParam<DescriptorCase> {};

TEST_P(DescriptorOutputTest, IsWrittenWhereTheDescriptorWrites) {
    const DescriptorCase& test_case = GetParam();
    const ScratchFolder folder;
    const std::string log = folder / "app.log";
    write_file(log, "log\n");
    const int file = ::open(log.c_str(), O_WRONLY | O_CLOEXEC | (test_case.append ? O_APPEND : 0));
    ASSERT_GE(file, 0);
    ::lseek(file, 0, SEEK_END);
    const std::string output = test_case.output == std::string("{log}") ? log : test_case.output;
    const std::string plain = "some plain text";

    Launch launch;
    launch.descriptors = {{test_case.descriptor, file}};
    const CommandResult result = run(des_enc_to(output), launch, plain);
    EXPECT_EQ(::write(file, "trailer\n", 8), 8);
    ::close(file);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(read_file(log) == "log\n" + des_cipher_of(plain) + "trailer\n")
        << to_hex(read_file(log));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"app.log"});
}

INSTANTIATE_TEST_SUITE_P(
    Names, DescriptorOutputTest,
    testing::Values(DescriptorCase{"stdout_appending", "/dev/stdout", 1, true},
                    DescriptorCase{"stdout_at_its_end", "/dev/stdout", 1, false},
                    DescriptorCase{"stderr_appending", "/dev/stderr", 2, true},
                    DescriptorCase{"fd_3_appending", "/dev/fd/3", 3, true},
                    DescriptorCase{"proc_fd_1_at_its_end", "/proc/self/fd/1", 1, false},
                    DescriptorCase{"own_name_while_stdout_appends", "{log}", 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Standard input is open only for reading, so a name for its file is
// replaced safely as any file is: `-o X < X` encrypts X in place.
class StandardInputFileTest : public testing::TestWithParam<const char*> {};

TEST_P(StandardInputFileTest, IsReplacedWhole) {
    const ScratchFolder folder;
    const std::string data = folder / "data";
    const std::string plain = test_data(chunk_size + 100);
    write_file(data, plain);
    const int file = ::open(data.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const std::string output = GetParam() == std::string("{data}") ? data : GetParam();

    Launch launch;
    launch.descriptors = {{STDIN_FILENO, file}};
    const CommandResult result = run(des_enc_to(output), launch);
    ::close(file);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(read_file(data) == des_cipher_of(plain));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"data"});
}

INSTANTIATE_TEST_SUITE_P(Names, StandardInputFileTest, testing::Values("{data}", "/dev/stdin"),
                         [](const auto& info) {
                             return std::string(info.index == 0 ? "own_name" : "dev_stdin");
                         });

// Output written straight into the file being read would be read back as
// input and grow the file without end (`-i X >> X`): the run is refused and
// X stays as it was. The file is open on the command's standard output for
// appending, and is the input by -i or as standard input.
struct SelfAppendCase {
    const char* name;
    std::vector<std::string> arguments;  // "{data}" stands for the file's path
    bool data_on_standard_input;
};

void PrintTo(const SelfAppendCase& test_case, std::ostream* out) { *out << test_case.name; }

class SelfAppendTest : public testing::TestWithParam<SelfAppendCase> {};

TEST_P(SelfAppendTest, IsRefused) {
    const SelfAppendCase& test_case = GetParam();
    const ScratchFolder folder;
    const std::string data = folder / "data";
    const std::string plain = test_data(100);
    write_file(data, plain);
    std::vector<std::string> arguments = {"des-enc", "--key", des_key_hex};
    for (const std::string& argument : test_case.arguments) {
        arguments.push_back(argument == "{data}" ? data : argument);
    }
    const int appending = ::open(data.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const int reading = ::open(data.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(appending, 0);
    ASSERT_GE(reading, 0);

    Launch launch;
    launch.descriptors = {{STDOUT_FILENO, appending}};
    if (test_case.data_on_standard_input) launch.descriptors.emplace_back(STDIN_FILENO, reading);
    const CommandResult result = run(arguments, launch);
    ::close(appending);
    ::close(reading);

    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("is also the input"), std::string::npos) << result.err;
    EXPECT_TRUE(read_file(data) == plain) << "the input file changed";
    EXPECT_EQ(folder.names(), std::vector<std::string>{"data"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelfAppendTest,
    testing::Values(SelfAppendCase{"input_named_output_to_stdout", {"-i", "{data}"}, false},
                    SelfAppendCase{"input_named_output_dev_stdout",
                                   {"-i", "{data}", "-o", "/dev/stdout"},
                                   false},
                    SelfAppendCase{"input_on_stdin_output_to_stdout", {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Names up to the longest a folder takes, though the temporary name beside
// them would be longer.
struct LongNameCase {
    const char* name;
    std::string file_name;
};

void PrintTo(const LongNameCase& test_case, std::ostream* out) { *out << test_case.name; }

class LongNameTest : public testing::TestWithParam<std::tuple<LongNameCase, Route>> {};

TEST_P(LongNameTest, IsWritten) {
    const auto& [test_case, route] = GetParam();
    if (!route_available(route)) GTEST_SKIP() << "no seccomp filter for this architecture";
    const ScratchFolder folder;
    const std::string plain = "long names";
    Launch launch;
    launch.route = route;
    for (const bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "replacing a file" : "a new file");
        if (exists) write_file(folder / test_case.file_name, "earlier output\n");
        const CommandResult result = run(des_enc_to(folder / test_case.file_name), launch, plain);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(folder.names(), std::vector<std::string>{test_case.file_name});
        EXPECT_TRUE(read_file(folder / test_case.file_name) == des_cipher_of(plain));
    }
}

std::string repeated(const std::string& piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Names, LongNameTest,
    testing::Combine(testing::Values(LongNameCase{"250_bytes", std::string(250, 'n')},
                                     LongNameCase{"255_bytes", std::string(255, 'n')},
                                     LongNameCase{"255_bytes_of_utf8", repeated("é", 127) + "x"}),
                     testing::Values(Route::unnamed_file, Route::named_file)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" +
               route_name(std::get<1>(info.param));
    });

// Through a symbolic link, dangling or not, the file it points at is written
// and the link stays a link. A relative link is read from its own folder.
struct LinkCase {
    const char* name;
    std::vector<std::string> folders;                        // made first
    std::vector<std::pair<std::string, std::string>> links;  // {link, text}; "{folder}/" in text
    const char* output;                                      // -o, in the scratch folder
    const char* written;                                     // the file that gets the output
    bool written_exists;
};

void PrintTo(const LinkCase& test_case, std::ostream* out) { *out << test_case.name; }

class LinkOutputTest : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkOutputTest, WritesTheFileTheLinkPointsAt) {
    const LinkCase& test_case = GetParam();
    const ScratchFolder folder;
    for (const std::string& name : test_case.folders) fs::create_directory(folder / name);
    std::vector<std::pair<std::string, std::string>> links;
    for (auto [link, text] : test_case.links) {
        if (text.rfind("{folder}/", 0) == 0) text = folder / text.substr(9);
        fs::create_symlink(text, folder / link);
        links.emplace_back(link, text);
    }
    if (test_case.written_exists) write_file(folder / test_case.written, "earlier output\n");
    std::set<std::string> expected_names;
    for (const std::string& name : folder.names()) expected_names.insert(name);
    expected_names.insert(fs::path(test_case.written).begin()->string());

    const std::string plain = "through a link";
    const CommandResult result = run(des_enc_to(folder / test_case.output), {}, plain);

    EXPECT_EQ(result.status, 0) << result.err;
    for (const auto& [link, text] : links) {
        EXPECT_TRUE(fs::is_symlink(folder / link)) << link << " was replaced";
        if (fs::is_symlink(folder / link)) {
            EXPECT_EQ(fs::read_symlink(folder / link).string(), text);
        }
    }
    ASSERT_TRUE(fs::exists(folder / test_case.written));
    EXPECT_TRUE(read_file(folder / test_case.written) == des_cipher_of(plain));
    const std::vector<std::string> names = folder.names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected_names);
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkOutputTest,
    testing::Values(
        LinkCase{"to_an_existing_file", {}, {{"out", "target"}}, "out", "target", true},
        LinkCase{"dangling", {}, {{"out", "target"}}, "out", "target", false},
        LinkCase{
            "dangling_into_a_folder", {"sub"}, {{"out", "sub/target"}}, "out", "sub/target", false},
        LinkCase{"dangling_from_a_folder",
                 {"sub"},
                 {{"sub/out", "../target"}},
                 "sub/out",
                 "target",
                 false},
        LinkCase{"dangling_chain",
                 {"sub"},
                 {{"out", "sub/next"}, {"sub/next", "../target"}},
                 "out",
                 "target",
                 false},
        LinkCase{"dangling_absolute", {}, {{"out", "{folder}/target"}}, "out", "target", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A file the user could not write with the shell's >, or a folder where the
// user may not make a file, is refused: exit status 1, one message, nothing
// changed. As root the run is made as nobody, since root may write any file.
struct RefusalCase {
    const char* name;
    mode_t folder_mode;
    std::optional<mode_t> file_mode;  // nullopt: no file before the run
    const char* message;              // after "ri3zed: PATH: "
};

void PrintTo(const RefusalCase& test_case, std::ostream* out) { *out << test_case.name; }

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, LeavesTheOutputAsItWas) {
    const RefusalCase& test_case = GetParam();
    const ScratchFolder scratch;
    ::chmod(scratch.path().c_str(), 0755);
    const std::string folder = scratch / "folder";
    const std::string out = folder + "/out";
    fs::create_directory(folder);
    const uid_t user = running_as_root() ? nobody : ::geteuid();
    const gid_t group = running_as_root() ? nobody_group : ::getegid();
    if (test_case.file_mode) {
        write_file(out, "earlier output\n");
        ASSERT_EQ(::chown(out.c_str(), user, group), 0);
        ASSERT_EQ(::chmod(out.c_str(), *test_case.file_mode), 0);
    }
    ASSERT_EQ(::chown(folder.c_str(), user, group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), test_case.folder_mode), 0);

    Launch launch;
    launch.unprivileged = true;
    const CommandResult result = run(des_enc_to(out), launch, "data");
    ::chmod(folder.c_str(), 0755);

    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err, "ri3zed: " + out + ": " + test_case.message + "\n");
    if (test_case.file_mode) {
        EXPECT_EQ(read_file(out), "earlier output\n");
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names,
              test_case.file_mode ? std::vector<std::string>{"out"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    testing::Values(RefusalCase{"read_only_file", 0755, 0444,
                                "output is not writable: Permission denied"},
                    RefusalCase{"file_in_a_read_only_folder", 0555, 0666,
                                "cannot create the output in its folder: Permission denied"},
                    RefusalCase{"new_file_in_a_read_only_folder", 0555, std::nullopt,
                                "cannot create the output in its folder: Permission denied"}),
    [](const auto& info) { return std::string(info.param.name); });

// The replaced file keeps its owner, group and mode where the user may set
// them. Where the user may not keep the owner or the group, the new file is
// the user's own and loses the set-user-ID or set-group-ID bit: a copy of
// someone else's set-user-ID program must not run with the user's rights. A
// user other than root loses them on a file of the user's own too.
struct OwnerCase {
    const char* name;
    bool unprivileged;  // run as nobody
    uid_t owner;
    gid_t group;
    mode_t mode;
    uid_t expected_owner;
    gid_t expected_group;
    mode_t expected_mode;
};

void PrintTo(const OwnerCase& test_case, std::ostream* out) { *out << test_case.name; }

class OwnerTest : public testing::TestWithParam<OwnerCase> {};

TEST_P(OwnerTest, IsKeptOrTheSpecialBitsDropped) {
    if (!running_as_root()) GTEST_SKIP() << "setting another user's files needs root";
    const OwnerCase& test_case = GetParam();
    const ScratchFolder scratch;
    ::chmod(scratch.path().c_str(), 0777);
    const std::string out = scratch / "out";
    write_file(out, "earlier output\n");
    ASSERT_EQ(::chown(out.c_str(), test_case.owner, test_case.group), 0);
    ASSERT_EQ(::chmod(out.c_str(), test_case.mode), 0);

    Launch launch;
    launch.unprivileged = test_case.unprivileged;
    const std::string plain = "owned";
    const CommandResult result = run(des_enc_to(out), launch, plain);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(read_file(out) == des_cipher_of(plain));
    struct stat status {};
    ASSERT_EQ(::stat(out.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, test_case.expected_owner);
    EXPECT_EQ(status.st_gid, test_case.expected_group);
    EXPECT_EQ(status.st_mode & 07777, test_case.expected_mode);
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnerTest,
                         testing::Values(OwnerCase{"root_keeps_everything", false, 12345, 23456,
                                                   06754, 12345, 23456, 06754},
                                         OwnerCase{"another_users_file", true, 12345, 23456, 06666,
                                                   nobody, nobody_group, 0666},
                                         OwnerCase{"the_users_own_private_file", true, nobody,
                                                   nobody_group, 0600, nobody, nobody_group, 0600},
                                         // The kernel clears the bits as the new file is
                                         // written by a user without CAP_FSETID.
                                         OwnerCase{"the_users_own_set_user_id_program", true,
                                                   nobody, nobody_group, 06755, nobody,
                                                   nobody_group, 0755}),
                         [](const auto& info) { return std::string(info.param.name); });

// A replaced file keeps its access list (a POSIX ACL) and its other extended
// attributes. The mode alone would not do: with an access list, its group
// bits are the list's mask, so the file's group would gain what the list
// gives only its named users and groups. When the list cannot be put on the
// new file (no room left for it), the run is refused and the old file stays
// as it was; an other attribute that cannot be set is left out.
struct AccessListCase {
    const char* name;
    const char* entries;  // for setfacl -m, after chmod 600; nullptr: no list
    bool user_attribute;  // the file has user.ri3zed-test = "kept"
    bool refuse_attributes;
    int status;
    bool attribute_kept;  // afterwards (the list is checked in every case)
};

void PrintTo(const AccessListCase& test_case, std::ostream* out) { *out << test_case.name; }

class AccessListTest : public testing::TestWithParam<std::tuple<AccessListCase, Route>> {};

constexpr char test_attribute[] = "user.ri3zed-test";

// The file's access list as getfacl writes it, without the file's name.
std::string access_list_of(const std::string& path) {
    const CommandResult listed = run_program({"getfacl", "--omit-header", "--numeric", path});
    EXPECT_EQ(listed.status, 0) << listed.err;
    return listed.out;
}

// Runs setfacl with arguments; the reason to skip the test when it cannot.
std::optional<std::string> set_access_list(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "setfacl");
    const CommandResult set = run_program(arguments);
    if (set.status == 127) return "setfacl is missing (scripts/setup installs acl)";
    if (set.status != 0)
        return "the scratch folder's file system keeps no access lists: " + set.err;
    return std::nullopt;
}

std::optional<std::string> attribute_of(const std::string& path) {
    char value[64];
    const ssize_t size = ::getxattr(path.c_str(), test_attribute, value, sizeof value);
    if (size < 0) return std::nullopt;
    return std::string(value, static_cast<std::size_t>(size));
}

TEST_P(AccessListTest, IsKeptOrTheRunRefused) {
    const auto& [test_case, route] = GetParam();
    const bool needs_filter = route == Route::named_file || test_case.refuse_attributes;
    if (needs_filter && seccomp_architecture == 0) {
        GTEST_SKIP() << "no seccomp filter for this architecture";
    }
    const ScratchFolder folder;
    const std::string out = folder / "out";
    const std::string earlier = "earlier output\n";
    write_file(out, earlier);
    ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
    if (test_case.entries != nullptr) {
        if (const auto reason = set_access_list({"-m", test_case.entries, out})) {
            GTEST_SKIP() << *reason;
        }
    }
    if (test_case.user_attribute &&
        ::setxattr(out.c_str(), test_attribute, "kept", 4, XATTR_CREATE) != 0) {
        GTEST_SKIP() << "the scratch folder's file system keeps no user attributes: "
                     << std::strerror(errno);
    }
    const std::string list_before = access_list_of(out);
    struct stat before {};
    ASSERT_EQ(::stat(out.c_str(), &before), 0);

    Launch launch;
    launch.route = route;
    launch.refuse_attributes = test_case.refuse_attributes;
    const std::string plain = "under an access list";
    const CommandResult result = run(des_enc_to(out), launch, plain);

    EXPECT_EQ(result.status, test_case.status) << result.err;
    if (test_case.status == 0) {
        EXPECT_TRUE(read_file(out) == des_cipher_of(plain));
    } else {
        EXPECT_EQ(
            result.err,
            "ri3zed: " + out + ": cannot keep the output's access list: No space left on device\n");
        EXPECT_EQ(read_file(out), earlier);
    }
    EXPECT_EQ(access_list_of(out), list_before);
    struct stat after {};
    ASSERT_EQ(::stat(out.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(attribute_of(out),
              test_case.attribute_kept ? std::optional<std::string>("kept") : std::nullopt);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccessListTest,
    testing::Combine(testing::Values(AccessListCase{"named_user_and_attribute",
                                                    "u:nobody:r--,g::---", true, false, 0, true},
                                     AccessListCase{"named_group_over_a_reading_group",
                                                    "g:nogroup:rw-,g::r--", false, false, 0, false},
                                     AccessListCase{"list_that_cannot_be_set",
                                                    "u:nobody:r--,g::---", true, true, 1, true},
                                     AccessListCase{"attribute_that_cannot_be_set", nullptr, true,
                                                    true, 0, false}),
                     testing::Values(Route::unnamed_file, Route::named_file)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" +
               route_name(std::get<1>(info.param));
    });

// A new file gets what the shell's > would give it: 0666 less the umask or,
// in a folder with a default access list, that list's entries under 0666,
// the umask left out, as the system applies them to any file made there.
// Setting 0666 less the umask afterwards would give others what that list
// keeps from them, and take from its named users.
struct NewFileCase {
    const char* name;
    const char* default_entries;  // for setfacl -d -m on the folder; nullptr: none
    mode_t umask;
};

void PrintTo(const NewFileCase& test_case, std::ostream* out) { *out << test_case.name; }

class NewFileTest : public testing::TestWithParam<std::tuple<NewFileCase, Route>> {};

TEST_P(NewFileTest, GetsWhatTheShellWouldGiveIt) {
    const auto& [test_case, route] = GetParam();
    if (!route_available(route)) GTEST_SKIP() << "no seccomp filter for this architecture";
    const ScratchFolder folder;
    if (test_case.default_entries != nullptr) {
        if (const auto reason =
                set_access_list({"-d", "-m", test_case.default_entries, folder.path()})) {
            GTEST_SKIP() << *reason;
        }
    }
    const std::string by_shell = folder / "by_shell";
    const std::string out = folder / "out";
    // The command inherits the umask.
    const mode_t umask_before = ::umask(test_case.umask);
    const int made = ::open(by_shell.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    Launch launch;
    launch.route = route;
    const CommandResult result = run(des_enc_to(out), launch, "a new file");
    ::umask(umask_before);
    ASSERT_GE(made, 0);
    ::close(made);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(access_list_of(out), access_list_of(by_shell));
    struct stat made_by_shell {};
    struct stat made_by_command {};
    ASSERT_EQ(::stat(by_shell.c_str(), &made_by_shell), 0);
    ASSERT_EQ(::stat(out.c_str(), &made_by_command), 0);
    EXPECT_EQ(made_by_command.st_mode & 07777, made_by_shell.st_mode & 07777);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewFileTest,
    testing::Combine(testing::Values(NewFileCase{"umask", nullptr, 027},
                                     NewFileCase{"default_access_list",
                                                 "u::rwx,g::---,o::---,u:nobody:rw-", 022}),
                     testing::Values(Route::unnamed_file, Route::named_file)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" +
               route_name(std::get<1>(info.param));
    });

}  // namespace
}  // namespace ri3zed::cli_test
