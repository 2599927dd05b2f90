// --jobs: the four transform commands on several threads write what the
// openssl command writes for inputs of many chunks, through files and pipes
// and in --hex, and a failure part-way fails the run as on one thread.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "chunk_transform.hpp"
#include "cli_support.hpp"

namespace ri3zed::cli_test {
namespace {

using ri3zed::cli::chunk_size;

struct TransformCommand {
    const char* name;
    const char* openssl_cipher;
    bool decrypt;
    char pad_byte;
};

// Test names and failure messages show a case by its name.
void PrintTo(const TransformCommand& command, std::ostream* out) { *out << command.name; }

constexpr TransformCommand des_enc{"des-enc", "des-ecb", false, '\0'};
constexpr TransformCommand des_dec{"des-dec", "des-ecb", true, '\0'};
constexpr TransformCommand zu_enc{"zu-enc", "des-ede-ecb", false, ' '};
constexpr TransformCommand zu_dec{"zu-dec", "des-ede-ecb", true, ' '};
constexpr int zu_index = 11;

// Several chunks and a partial final block, which the command pads.
constexpr std::size_t many_chunks = 3 * chunk_size + 13;

// A scratch folder with the test key file; runs a command with --jobs and
// says what openssl makes of the same input.
class JobsTest : public testing::Test {
protected:
    void SetUp() override { write_file(key_file(), test_key_file_text()); }

    std::string key_file() const { return folder / "test.keys"; }

    // The command's arguments without -i and -o; jobs empty leaves --jobs
    // out, for the default.
    std::vector<std::string> arguments(const TransformCommand& command,
                                       const std::string& jobs) const {
        std::vector<std::string> result = {command.name};
        if (command.pad_byte == des_enc.pad_byte) {
            result.insert(result.end(), {"--key", des_key_hex});
        } else {
            result.insert(result.end(),
                          {"--index", std::to_string(zu_index), "--keys", key_file()});
        }
        if (!jobs.empty()) result.insert(result.end(), {"--jobs", jobs});
        return result;
    }

    // What one library call on all of input gives: openssl on the input
    // padded as the command pads it.
    static std::string expected_output(const TransformCommand& command, const std::string& input) {
        const std::string key = command.pad_byte == des_enc.pad_byte
                                    ? std::string(des_key_hex)
                                    : index_key_hex(zu_index) + second_key_hex;
        return openssl_ecb(command.openssl_cipher, key, padded(input, command.pad_byte),
                           command.decrypt);
    }

    ScratchFolder folder;
};

// Each command x --jobs x files (-i, -o) or pipes, on several chunks.
class JobsMatchOpensslTest
    : public JobsTest,
      public testing::WithParamInterface<std::tuple<TransformCommand, const char*, bool>> {};

// The warning that decryption gives for an input that is not whole blocks,
// such as many_chunks of data.
std::string partial_block_warning(const std::string& input_name, std::size_t length) {
    return "ri3zed: warning: " + input_name + ": " + std::to_string(length) +
           " bytes, not a whole number of 8-byte cipher blocks (cut short?); the last block was "
           "completed with pad bytes and decrypted\n";
}

TEST_P(JobsMatchOpensslTest, OutputIsOpensslsWhateverTheJobs) {
    const auto& [command, jobs, through_files] = GetParam();
    const std::string input = test_data(many_chunks, 5);
    std::vector<std::string> run = arguments(command, jobs);
    std::string output;
    const std::string in = folder / "in", out = folder / "out";
    const std::string warning =
        command.decrypt ? partial_block_warning(through_files ? in : "standard input", many_chunks)
                        : "";
    if (through_files) {
        write_file(in, input);
        run.insert(run.end(), {"-i", in, "-o", out});
        const CommandResult result = run_ri3zed(run);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, warning);
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"in", "out", "test.keys"}));
        output = read_file(out);
    } else {
        const CommandResult result = run_ri3zed(run, input);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, warning);
        output = result.out;
    }
    EXPECT_TRUE(same_bytes(output, expected_output(command, input)));
}

// "des-enc" as a test name's "des_enc".
std::string test_name_of(const TransformCommand& command) {
    std::string name = command.name;
    for (char& character : name) {
        if (character == '-') character = '_';
    }
    return name;
}

std::string jobs_match_name(const testing::TestParamInfo<JobsMatchOpensslTest::ParamType>& info) {
    const auto& [command, jobs, through_files] = info.param;
    return test_name_of(command) + "_jobs_" + (*jobs != '\0' ? jobs : "default") +
           (through_files ? "_files" : "_pipes");
}

INSTANTIATE_TEST_SUITE_P(CommandsJobsTransports, JobsMatchOpensslTest,
                         testing::Combine(testing::Values(des_enc, des_dec, zu_enc, zu_dec),
                                          testing::Values("1", "2", "7", ""),
                                          testing::Values(false, true)),
                         jobs_match_name);

// Input lengths where the chunks fall differently on the threads: within
// one chunk, exactly one or two, and many more chunks than the threads hold
// at once (2 a thread), so that every buffer is used again.
struct LengthCase {
    const char* name;
    std::size_t length;
    const char* jobs;
};

// Test names and failure messages show a case by its name.
void PrintTo(const LengthCase& length_case, std::ostream* out) { *out << length_case.name; }

class JobsLengthTest : public JobsTest, public testing::WithParamInterface<LengthCase> {};

TEST_P(JobsLengthTest, OutputIsOpensslsAndThatOfOneJob) {
    const LengthCase& length_case = GetParam();
    const std::string input = test_data(length_case.length, 17);
    const CommandResult one = run_ri3zed(arguments(zu_enc, "1"), input);
    const CommandResult many = run_ri3zed(arguments(zu_enc, length_case.jobs), input);
    ASSERT_EQ(many.status, 0) << many.err;
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(same_bytes(many.out, expected_output(zu_enc, input)));
    EXPECT_TRUE(same_bytes(many.out, one.out));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, JobsLengthTest,
    testing::Values(LengthCase{"empty", 0, "4"}, LengthCase{"one_partial_block", 5, "4"},
                    LengthCase{"one_chunk_less_a_byte", chunk_size - 1, "4"},
                    LengthCase{"one_chunk", chunk_size, "4"},
                    LengthCase{"one_chunk_and_a_byte", chunk_size + 1, "4"},
                    LengthCase{"two_chunks", 2 * chunk_size, "4"},
                    LengthCase{"two_chunks_less_3_bytes", 2 * chunk_size - 3, "3"},
                    LengthCase{"buffers_used_three_times", 12 * chunk_size + 7, "2"},
                    LengthCase{"more_jobs_than_chunks", 3 * chunk_size + 1, "1024"}),
    [](const auto& info) { return std::string(info.param.name); });

// An input of one chunk or less starts no thread, whatever --jobs says: with
// every new thread refused (no_thread_shim.c), such a run is unaffected,
// while one of more than a chunk fails for want of its threads.
struct ThreadlessCase {
    const char* name;
    std::size_t length;
    bool needs_threads;
};

void PrintTo(const ThreadlessCase& threadless, std::ostream* out) { *out << threadless.name; }

class JobsWithoutThreadsTest : public JobsTest,
                               public testing::WithParamInterface<ThreadlessCase> {};

TEST_P(JobsWithoutThreadsTest, OneChunkStartsNoThread) {
#ifndef RI3ZED_NO_THREAD_SHIM
    GTEST_SKIP() << "a sanitized build preloads nothing into the command";
#else
    const ThreadlessCase& threadless = GetParam();
    const std::string input = test_data(threadless.length, 43);
    const CommandResult result =
        run_ri3zed(arguments(zu_dec, "15"), input, {{"LD_PRELOAD", RI3ZED_NO_THREAD_SHIM}});
    if (threadless.needs_threads) {
        EXPECT_EQ(result.status, 1) << "the refused thread went unnoticed";
        return;
    }
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(same_bytes(result.out, expected_output(zu_dec, input)));
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, JobsWithoutThreadsTest,
    testing::Values(ThreadlessCase{"empty", 0, false}, ThreadlessCase{"one_block", 8, false},
                    ThreadlessCase{"one_chunk_less_a_block", chunk_size - 8, false},
                    ThreadlessCase{"one_chunk", chunk_size, false},
                    ThreadlessCase{"one_chunk_and_a_block", chunk_size + 8, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --hex: the text is decoded and encoded in order around the threads, so
// line breaks and case in the input do not matter.
class JobsHexTest : public JobsTest, public testing::WithParamInterface<TransformCommand> {};

TEST_P(JobsHexTest, HexTextInAndOut) {
    const TransformCommand& command = GetParam();
    const std::string input = test_data(2 * chunk_size + 9, 23);
    std::string text;
    const std::string hex = to_hex(input);
    for (std::size_t at = 0; at < hex.size(); at += 60) text += hex.substr(at, 60) + "\r\n";
    for (std::size_t at = 0; at < text.size(); at += 7) {
        text[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[at])));
    }
    std::vector<std::string> run = arguments(command, "3");
    run.push_back("--hex");
    const CommandResult result = run_ri3zed(run, text);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(same_bytes(result.out, to_hex(expected_output(command, input)) + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Commands, JobsHexTest, testing::Values(des_enc, zu_dec),
                         [](const auto& info) { return test_name_of(info.param); });

// A failure part-way, while other chunks are on the threads, fails the run
// with its own exit status, and -o leaves no file behind and an existing one
// as it was. Each script runs as bash -c SCRIPT with $0 the command, $1 the
// input file and $2 the output file.
struct MidRunFailureCase {
    const char* name;
    const char* script;
    std::optional<std::string> input;  // the input file's text; nullopt: many_chunks of data
    int status;
    const char* message;
    bool output_file;  // whether the script writes to $2
};

// Test names and failure messages show a case by its name.
void PrintTo(const MidRunFailureCase& failure, std::ostream* out) { *out << failure.name; }

class JobsFailureTest : public JobsTest, public testing::WithParamInterface<MidRunFailureCase> {};

TEST_P(JobsFailureTest, FailsTheRun) {
    const MidRunFailureCase& failure = GetParam();
    const std::string in = folder / "in", out = folder / "out";
    write_file(in, failure.input ? *failure.input : test_data(many_chunks, 29));
    for (const bool output_exists : {false, true}) {
        if (!failure.output_file && output_exists) continue;
        SCOPED_TRACE(output_exists ? "output existed" : "no output before");
        std::filesystem::remove(out);
        if (output_exists) write_file(out, "earlier output\n");
        const std::vector<std::string> before = folder.names();
        const CommandResult result =
            run_program({"bash", "-c", failure.script, RI3ZED_INSTALLED_COMMAND, in, out});
        EXPECT_EQ(result.status, failure.status) << result.err;
        EXPECT_TRUE(is_one_message_line(result.err)) << result.err;
        EXPECT_NE(result.err.find(failure.message), std::string::npos) << result.err;
        EXPECT_EQ(folder.names(), before) << "the failed run left a file behind";
        if (output_exists) {
            EXPECT_EQ(read_file(out), "earlier output\n");
        }
    }
}

std::string hex_of_many_chunks_then(const std::string& tail) {
    return to_hex(test_data(many_chunks, 31)) + tail;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, JobsFailureTest,
    testing::Values(
        MidRunFailureCase{"output_device_full",
                          "exec \"$0\" des-enc --key 133457799bbcdff1 --jobs 4 -i \"$1\" "
                          "-o /dev/full",
                          std::nullopt, 1, "No space left on device", false},
        MidRunFailureCase{"standard_output_full",
                          "exec \"$0\" des-dec --key 133457799bbcdff1 --jobs 4 -i \"$1\" "
                          ">/dev/full",
                          std::nullopt, 1, "No space left on device", false},
        MidRunFailureCase{"standard_output_full_from_a_pipe",
                          "exec \"$0\" des-enc --key 133457799bbcdff1 --jobs 3 <\"$1\" "
                          ">/dev/full",
                          std::nullopt, 1, "No space left on device", false},
        // The system refuses to grow the output file past 1 MiB (ulimit -f,
        // its signal ignored), with more chunks still on the threads.
        MidRunFailureCase{"output_file_size_limit",
                          "trap '' XFSZ; ulimit -f 1024; exec \"$0\" des-dec --key "
                          "133457799bbcdff1 --jobs 4 -i \"$1\" -o \"$2\"",
                          std::nullopt, 1, "cannot write", true},
        MidRunFailureCase{"bad_hex_after_three_chunks",
                          "exec \"$0\" des-enc --key 133457799bbcdff1 --jobs 4 --hex "
                          "<\"$1\" -o \"$2\"",
                          hex_of_many_chunks_then("zz"), 2, "hex input holds a character", true},
        MidRunFailureCase{"odd_hex_digits_at_the_end",
                          "exec \"$0\" des-enc --key 133457799bbcdff1 --jobs 2 --hex "
                          "-i \"$1\" -o \"$2\"",
                          hex_of_many_chunks_then("0"), 2, "odd number of digits", true}),
    [](const auto& info) { return std::string(info.param.name); });

// On a terminal, progress shows for inputs over 64 MiB: the share done of a
// file, the MiB so far of a pipe, whose size is not known. script(1) gives
// the command a terminal for standard error; $1 is a file of 70 MiB.
struct ProgressCase {
    const char* name;
    const char* script;
    const char* last_line;  // the last progress line shown
    const char* never_shown;
};

// Test names and failure messages show a case by its name.
void PrintTo(const ProgressCase& progress, std::ostream* out) { *out << progress.name; }

class ProgressTest : public JobsTest, public testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressTest, ShowsOnATerminal) {
    const ProgressCase& progress = GetParam();
    const std::string in = folder / "in";
    write_file(in, std::string(70 * chunk_size, 'p'));
    const std::string command = std::string(progress.script) + " >/dev/null";
    const CommandResult result = run_program(
        {"script", "-qec", "bash -c '" + command + "' " + RI3ZED_INSTALLED_COMMAND + " " + in,
         "/dev/null"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find(std::string("\r") + progress.last_line + "\r\033[K"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find(progress.never_shown), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ProgressTest,
    testing::Values(ProgressCase{"pipe_on_threads",
                                 "cat \"$1\" | \"$0\" des-enc --key 133457799bbcdff1 --jobs 3",
                                 "ri3zed: 70 MiB so far", "%"},
                    ProgressCase{"pipe_on_one_thread",
                                 "cat \"$1\" | \"$0\" des-dec --key 133457799bbcdff1 --jobs 1",
                                 "ri3zed: 70 MiB so far", "%"},
                    ProgressCase{"file_on_threads",
                                 "\"$0\" des-enc --key 133457799bbcdff1 --jobs 2 -i \"$1\"",
                                 "ri3zed: 100% of 70 MiB", "so far"}),
    [](const auto& info) { return std::string(info.param.name); });

// A progress line is redrawn in place without a line end; when standard
// output's reader goes away, SIGPIPE stops the command, which first ends the
// line, so that the shell's next prompt does not run on after it.
TEST_F(JobsTest, ProgressCutBySigpipeEndsItsLine) {
    const std::string in = folder / "in";
    write_file(in, std::string(70 * chunk_size, 'p'));
    const std::string command =
        "set -o pipefail; \"$0\" des-enc --key 133457799bbcdff1 --jobs 1 -i \"$1\" | head -c 1 "
        ">/dev/null";
    const CommandResult result = run_program(
        {"script", "-qec", "bash -c '" + command + "' " + RI3ZED_INSTALLED_COMMAND + " " + in,
         "/dev/null"});
    EXPECT_EQ(result.status, 128 + SIGPIPE) << result.out << result.err;
    const std::size_t last = result.out.rfind("\rri3zed: ");
    ASSERT_NE(last, std::string::npos) << "no progress shown: " << result.out;
    const std::string tail = result.out.substr(last);
    EXPECT_TRUE(tail.ends_with(" MiB\r\n") || tail.ends_with(" MiB\n")) << tail;
}

}  // namespace
}  // namespace ri3zed::cli_test
