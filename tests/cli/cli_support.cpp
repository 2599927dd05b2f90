/*
 * Runs commands as child processes and supplies the data, keys and expected results that their
 * output is compared with. run_program does the process work: it builds the child's environment,
 * forks, and moves all three streams in one poll loop until they close, then collects the exit
 * status. run_ri3zed and openssl_ecb are thin layers over it, and the key check value is a chain
 * of openssl_ecb calls, so expected values come from a separate implementation. The remaining
 * helpers make deterministic test input or parse and check text. Failures of the machinery itself
 * throw std::runtime_error, while a child's failure is reported in CommandResult.
 */
#include "cli_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ri3zed::cli_test {
namespace {

// Variables named in changes are dropped from the inherited set too, so a new value doesn't end up
// beside an old one and nullopt amounts to plain removal.
bool is_reset_variable(const std::string& name, const Environment& changes) {
    if (name == "RI3ZED_KEYS" || name == "LD_LIBRARY_PATH") return true;
    return std::any_of(changes.begin(), changes.end(),
                       [&](const auto& change) { return change.first == name; });
}

// Changes are appended after the filtering, so a test can still set RI3ZED_KEYS or LD_LIBRARY_PATH
// itself.
std::vector<std::string> child_environment(const Environment& changes) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!is_reset_variable(text.substr(0, text.find('=')), changes)) variables.push_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (value) variables.push_back(name + "=" + *value);
    }
    return variables;
}

// The pointers lead into the strings' own buffers, so texts must outlive the result and stay
// unmodified while it is in use. The closing null pointer is how exec finds the end of the list.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Close-on-exec keeps the original pipe ends out of the executed command. Otherwise the child
// would hold the write end of its own standard input and never see end of file. The copies made by
// dup2 don't inherit the flag, so streams 0 to 2 survive.
void make_pipe(int (&ends)[2]) {
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

}  // namespace

CommandResult run_program(const std::vector<std::string>& arguments, const std::string& input,
                          const Environment& environment) {
    // A command that exits before reading all its input must not stop the
    // test program with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // Everything exec needs is built before the fork, which leaves the child no memory to
    // allocate. The copies also give exec the non-const char pointers it asks for.
    std::vector<std::string> argument_texts = arguments;
    std::vector<std::string> environment_texts = child_environment(environment);
    std::vector<char*> argv = pointers_to(argument_texts);
    std::vector<char*> envp = pointers_to(environment_texts);

    int input_pipe[2], output_pipe[2], error_pipe[2];
    make_pipe(input_pipe);
    make_pipe(output_pipe);
    make_pipe(error_pipe);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        std::signal(SIGPIPE, SIG_DFL);  // an ignored signal would stay ignored across exec
        ::dup2(input_pipe[0], STDIN_FILENO);
        ::dup2(output_pipe[1], STDOUT_FILENO);
        ::dup2(error_pipe[1], STDERR_FILENO);
        ::execvpe(argv[0], argv.data(), envp.data());
        // Reached only when exec failed. The message goes down the error pipe into result.err, and
        // _exit skips the exit handlers and buffered output inherited from the test program.
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(input_pipe[0]);
    ::close(output_pipe[1]);
    ::close(error_pipe[1]);

    CommandResult result;
    // Non-blocking, because a large blocking write could wait on a child that is itself waiting
    // for its full output pipe to be read.
    int input_fd = input_pipe[1];
    ::fcntl(input_fd, F_SETFL, O_NONBLOCK);
    std::size_t input_done = 0;
    // With nothing to send, closing at once gives the child an immediate end of file.
    if (input.empty()) {
        ::close(input_fd);
        input_fd = -1;
    }
    int output_fd = output_pipe[0];
    int error_fd = error_pipe[0];
    char buffer[65536];
    // Each descriptor becomes -1 once closed, and poll skips negative descriptors. The parent
    // closed its copies of the child's ends above, so end of file arrives when the last writer is
    // gone.
    while (input_fd >= 0 || output_fd >= 0 || error_fd >= 0) {
        pollfd watched[3] = {{input_fd, POLLOUT, 0}, {output_fd, POLLIN, 0}, {error_fd, POLLIN, 0}};
        if (::poll(watched, 3, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        // Any event counts, not just POLLOUT: if the reader has gone, poll reports an error and
        // the write then fails with EPIPE, which closes this end.
        if (input_fd >= 0 && watched[0].revents != 0) {
            const ssize_t put =
                ::write(input_fd, input.data() + input_done, input.size() - input_done);
            if (put > 0) input_done += static_cast<std::size_t>(put);
            // A full pipe or an interrupted call is retried in the next round; input_done keeps
            // the place after a short write.
            if ((put < 0 && errno != EAGAIN && errno != EINTR) || input_done == input.size()) {
                ::close(input_fd);  // done, or the command closed its input
                input_fd = -1;
            }
        }
        std::string* sinks[2] = {&result.out, &result.err};
        int* sources[2] = {&output_fd, &error_fd};
        for (int i = 0; i < 2; ++i) {
            if (*sources[i] < 0 || watched[i + 1].revents == 0) continue;
            const ssize_t got = ::read(*sources[i], buffer, sizeof buffer);
            if (got > 0) {
                // errno is consulted only when read returned a negative value. Zero is end of
                // file, and an interrupted read leaves the descriptor open for the next round.
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(*sources[i]);
                *sources[i] = -1;
            }
        }
    }
    // Waiting comes after the streams are drained, since a child blocked on a full pipe would not
    // exit. A child killed by signal 6, for example, yields 134.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

CommandResult run_ri3zed(const std::vector<std::string>& arguments, const std::string& input,
                         const Environment& environment) {
    std::vector<std::string> full = {RI3ZED_INSTALLED_COMMAND};
    full.insert(full.end(), arguments.begin(), arguments.end());
    return run_program(full, input, environment);
}

// With -nopad, data must be a whole number of 8-byte blocks or openssl fails and this throws;
// padded() completes shorter data. Naming one provider stops the default one from loading by
// itself, so both are listed.
std::string openssl_ecb(const std::string& cipher, const std::string& key_hex,
                        const std::string& data, bool decrypt) {
    // Single DES lives in OpenSSL 3's legacy provider.
    const CommandResult result =
        run_program({"openssl", "enc", decrypt ? "-d" : "-e", "-" + cipher, "-provider", "legacy",
                     "-provider", "default", "-K", key_hex, "-nopad"},
                    data);
    if (result.status != 0) throw std::runtime_error("openssl enc failed: " + result.err);
    return result.out;
}

testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return testing::AssertionSuccess();
    // When one string is a prefix of the other, the position reported is the shorter one's length.
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return testing::AssertionFailure() << "got " << actual.size() << " bytes, expected "
                                       << expected.size() << "; first difference at byte " << at;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!file) throw std::runtime_error("cannot write " + path);
}

// The standard fixes mt19937's output sequence, and no distribution is involved, so a seed gives
// the same bytes with any standard library.
std::string test_data(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string data(size, '\0');
    for (char& byte : data) byte = static_cast<char>(generator() & 0xff);
    return data;
}

// Rounds the size up to a multiple of 8: 13 becomes 16, while 8 and 0 stay as they are.
std::string padded(std::string data, char pad_byte) {
    data.resize((data.size() + 7) / 8 * 8, pad_byte);
    return data;
}

std::string to_hex(const std::string& data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : data) {
        // Without the cast, a byte from 0x80 up could be negative where char is signed and index
        // outside digits.
        const auto byte = static_cast<unsigned char>(c);
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

std::string index_key_hex(int index) {
    // Distinct keys with distinct bytes, none equal to the second key.
    char text[17];
    // Sixteen digits and the terminator fill text exactly for indexes 0 to 31. Index 0 gives
    // 401f2e3d4c5b6a97 and index 31 gives 5f1f2e3d4c5b6a88.
    std::snprintf(text, sizeof text, "%02x1f2e3d4c5b6a%02x", 0x40 + index, 0x97 ^ index);
    return text;
}

std::string test_key_file_text() {
    std::string text = "# test keys\n";
    for (int index = 0; index < 32; ++index) {
        text += std::to_string(index) + " " + index_key_hex(index) + "\n";
    }
    text += "second ";
    text += second_key_hex;
    text += "\n";
    return text;
}

std::string openssl_key_check_value(const std::vector<std::string>& index_keys,
                                    const std::string& second_key) {
    // keys_in_file returns the second key along with the index keys, so a caller must separate it
    // first; 33 keys are refused here.
    if (index_keys.size() != 32) throw std::runtime_error("a key file has 32 index keys");
    std::string block(8, '\0');
    for (const std::string& index_key : index_keys) {
        // Each result is the next input, so the order of the keys matters as well as their values.
        block = openssl_ecb("des-ede-ecb", index_key + second_key, block);
    }
    return to_hex(block.substr(0, 3));
}

std::string test_keys_check_value() {
    // The value takes 32 openssl runs, so it is computed on the first call and kept. If that call
    // throws, the next one tries again.
    static const std::string value = [] {
        std::vector<std::string> index_keys;
        for (int index = 0; index < 32; ++index) index_keys.push_back(index_key_hex(index));
        return openssl_key_check_value(index_keys, second_key_hex);
    }();
    return value;
}

std::string key_check_report(const std::string& shown_path, const std::string& check_value) {
    return shown_path + ": 33 entries, index keys 0 to 31 and second\nkey check value " +
           check_value + "\n";
}

std::vector<std::string> test_key_texts() {
    std::vector<std::string> keys = {des_key_hex, second_key_hex};
    for (int index = 0; index < 32; ++index) keys.push_back(index_key_hex(index));
    return keys;
}

std::vector<std::string> keys_in_file(const std::string& key_file_text) {
    std::vector<std::string> keys;
    std::istringstream lines(key_file_text);
    for (std::string line; std::getline(lines, line);) {
        // Takes the second word of each line that isn't blank or a comment, whatever the first
        // word is, in file order.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string name, key;
        words >> name >> key;
        keys.push_back(key);
    }
    return keys;
}

std::optional<int> number_line(const std::string& text, const std::string& prefix) {
    // The size limits leave one to nine digits before the newline, so stoi gets neither an empty
    // string nor a number too large for int.
    if (text.size() <= prefix.size() + 1 || text.compare(0, prefix.size(), prefix) != 0 ||
        text.back() != '\n' || text.size() > prefix.size() + 10) {
        return std::nullopt;
    }
    const std::string digits = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoi(digits);
}

// The first newline must also be the last character, which rules out a second line and a missing
// line end. At least one character must stand between prefix and newline.
bool is_one_message_line(const std::string& text) {
    const std::string prefix = "ri3zed: ";
    return text.size() > prefix.size() + 1 && text.compare(0, prefix.size(), prefix) == 0 &&
           text.find('\n') == text.size() - 1;
}

// Text and keys are both folded to lower case, so one spelling of each key is enough. Keys must
// not be empty, as an empty string is found in any text.
void expect_no_key_text(const std::string& text, const std::vector<std::string>& keys) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string key : keys) {
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_EQ(lower.find(key), std::string::npos) << "a key appears in: " << text;
    }
}

}  // namespace ri3zed::cli_test
