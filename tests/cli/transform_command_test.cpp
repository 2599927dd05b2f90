// The four transform commands end to end: round trips on files and pipes
// across chunk boundaries, every encryption checked against the openssl
// command on input padded here by the test.

#include <sys/stat.h>

#include <gtest/gtest.h>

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

// The pad byte does double duty: besides filling the last block, it tells key_arguments() and
// openssl_key() which cipher family a pair belongs to. A further pair with a '\0' pad byte would
// therefore be given the single-DES key, whatever its commands are.
struct CipherPair {
    const char* name;
    const char* encrypt;
    const char* decrypt;
    const char* openssl_cipher;
    char pad_byte;
};

// Test names and failure messages show a case by its name.
void PrintTo(const CipherPair& pair, std::ostream* out) { *out << pair.name; }

constexpr CipherPair des_pair{"des", "des-enc", "des-dec", "des-ecb", '\0'};
// openssl's des-ede-ecb is two-key triple DES, so it takes one 16-byte key, which openssl_key()
// builds by joining two 8-byte keys.
constexpr CipherPair zu_pair{"zu", "zu-enc", "zu-dec", "des-ede-ecb", ' '};
// A fixed index lets openssl_key() work out the key without reading the command's output; only the
// auto index test has to parse an index from it.
constexpr int zu_index = 7;

// A scratch folder holding the test key file, and the arguments and openssl
// key that select the test keys for a pair.
class TransformCommandTest : public testing::Test {
protected:
    // Runs before each test, so test.keys is already in the folder when transform() compares the
    // folder's listing.
    void SetUp() override { write_file(key_file(), test_key_file_text()); }

    std::string key_file() const { return folder / "test.keys"; }

    // Must select the same key as openssl_key() does for the pair: change one without the other
    // and every comparison with openssl fails.
    std::vector<std::string> key_arguments(const CipherPair& pair) const {
        if (pair.pad_byte == des_pair.pad_byte) return {"--key", des_key_hex};
        return {"--index", std::to_string(zu_index), "--keys", key_file()};
    }

    // For the zu pair the index key comes first and the second key after it, since des-ede-ecb
    // uses the first half for its outer two steps and the second half for the middle one.
    static std::string openssl_key(const CipherPair& pair) {
        if (pair.pad_byte == des_pair.pad_byte) return des_key_hex;
        return index_key_hex(zu_index) + second_key_hex;
    }

    // Runs the command on input through files (-i/-o) or through pipes, and
    // returns what it wrote; the run must succeed silently.
    std::string transform(const char* command, const CipherPair& pair, const std::string& input,
                          bool through_files, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments = {command};
        for (const std::string& argument : key_arguments(pair)) arguments.push_back(argument);
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        if (!through_files) {
            const CommandResult result = run_ri3zed(arguments, input);
            // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so
            // can't be used in a function that returns a string. After a failure the caller still
            // gets whatever was written.
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            return result.out;
        }
        const std::string in = folder / "in", out = folder / "out";
        write_file(in, input);
        // A test calls this twice in one folder, to encrypt and then to decrypt. Without the
        // removal, a second run that wrote nothing would leave the first run's output to be read
        // as its own. Removing a file that does not exist is no error here.
        std::filesystem::remove(out);
        arguments.insert(arguments.end(), {"-i", in, "-o", out});
        const CommandResult result = run_ri3zed(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "");
        // The listing must match exactly, so a test that puts other files in the folder can't go
        // through this branch.
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"in", "out", "test.keys"}))
            << "no temporary file may be left behind";
        return read_file(out);
    }

    ScratchFolder folder;
};

// Round trips: pair x files or pipes x input length around the chunk size.
class RoundTripTest
    : public TransformCommandTest,
      public testing::WithParamInterface<std::tuple<CipherPair, bool, std::size_t>> {};

// Decryption gives back the padded text, not the original length, as nothing in the cipher text
// records how much was padded. With the des pair, 9 bytes go in and 16 come back, the last 7 of
// them zero.
TEST_P(RoundTripTest, EncryptionMatchesOpensslAndDecryptionRestoresPaddedInput) {
    const auto& [pair, through_files, length] = GetParam();
    // The seed follows the length, so each length gets a seed of its own.
    const std::string plain = test_data(length, static_cast<unsigned>(length) + 1);
    const std::string expected_plain = padded(plain, pair.pad_byte);
    const std::string expected_cipher =
        openssl_ecb(pair.openssl_cipher, openssl_key(pair), expected_plain);

    const std::string cipher = transform(pair.encrypt, pair, plain, through_files);
    EXPECT_TRUE(same_bytes(cipher, expected_cipher));
    // Decrypts the command's own output, not openssl's. If the encryption is wrong, the check
    // above reports it, and this one still tells whether the two commands undo each other.
    const std::string decrypted = transform(pair.decrypt, pair, cipher, through_files);
    EXPECT_TRUE(same_bytes(decrypted, expected_plain));
}

// gtest allows only letters, digits and underscores in these names, and each must be unique in the
// suite. The des pair through pipes with 9 bytes becomes des_pipes_9_bytes.
std::string round_trip_name(const testing::TestParamInfo<RoundTripTest::ParamType>& info) {
    const auto& [pair, through_files, length] = info.param;
    return std::string(pair.name) + (through_files ? "_files_" : "_pipes_") +
           std::to_string(length) + "_bytes";
}

// Lengths on either side of the 8-byte block and of the chunk: 7 needs one pad byte, 8 none, 9
// seven. The last length spans two full chunks and leaves a short remainder for a third.
constexpr std::size_t round_trip_lengths[] = {
    0, 1, 7, 8, 9, chunk_size - 1, chunk_size, chunk_size + 1, 2 * chunk_size + 5};

// Two pairs, two transports and nine lengths make 36 tests; false stands for pipes and true for
// files.
INSTANTIATE_TEST_SUITE_P(PairsTransportsLengths, RoundTripTest,
                         testing::Combine(testing::Values(des_pair, zu_pair),
                                          testing::Values(false, true),
                                          testing::ValuesIn(round_trip_lengths)),
                         round_trip_name);

// --hex: hex text in any layout goes in, one lowercase line comes out.
struct HexCase {
    const char* name;
    // Counts the bytes of data; the hex text has two digits for each, before any layout is added.
    std::size_t length;
    bool upper_case_with_line_breaks;
};

// Test names and failure messages show a case by its name.
void PrintTo(const HexCase& hex_case, std::ostream* out) { *out << hex_case.name; }

class HexTest : public TransformCommandTest,
                public testing::WithParamInterface<std::tuple<CipherPair, HexCase>> {};

// Upper-cases the digits, sets them in groups of four and ends a line after every 64 digits. One
// byte ab becomes a tab, AB and two newlines.
std::string laid_out(const std::string& hex, bool upper_case_with_line_breaks) {
    if (!upper_case_with_line_breaks) return hex;
    std::string text;
    for (std::size_t i = 0; i < hex.size(); ++i) {
        text.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i]))));
        // Tested before the groups of four because 63 also leaves 3 when divided by 4; in the
        // other order a line break would never be added.
        if (i % 64 == 63)
            text += "\r\n";
        else if (i % 4 == 3)
            text += ' ';
    }
    return "\t" + text + "\n\n";
}

TEST_P(HexTest, HexTextInAndOut) {
    const auto& [pair, hex_case] = GetParam();
    const std::string plain = test_data(hex_case.length, 99);
    const std::string expected_plain = padded(plain, pair.pad_byte);
    const std::string expected_cipher =
        openssl_ecb(pair.openssl_cipher, openssl_key(pair), expected_plain);

    // Always through pipes, so transform() also checks that --hex adds nothing to standard error.
    const std::string cipher_text =
        transform(pair.encrypt, pair, laid_out(to_hex(plain), hex_case.upper_case_with_line_breaks),
                  false, {"--hex"});
    EXPECT_TRUE(same_bytes(cipher_text, to_hex(expected_cipher) + "\n"));
    // The hex line goes back in as it came out, newline included, so the command has to accept its
    // own output.
    const std::string plain_text = transform(pair.decrypt, pair, cipher_text, false, {"--hex"});
    EXPECT_TRUE(same_bytes(plain_text, to_hex(expected_plain) + "\n"));
}

constexpr HexCase hex_cases[] = {
    {"empty", 0, false},
    {"one_byte", 1, true},
    {"nine_bytes", 9, false},
    {"past_one_chunk_laid_out", chunk_size + 1, true},
};

std::string hex_name(const testing::TestParamInfo<HexTest::ParamType>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, HexTest,
                         testing::Combine(testing::Values(des_pair, zu_pair),
                                          testing::ValuesIn(hex_cases)),
                         hex_name);

// Every way of giving the single-DES key yields the same cipher: on the
// command line, in a file, or through a pipe or FIFO, which keeps the key off
// both the disk and the argument vector.
struct KeySource {
    const char* name;
    // Run as bash -c SCRIPT with $0 the command, $1 the data file, $2 the key
    // file's path (written with key_file_text unless that is nullptr) and $3
    // the key's digits. The key file's text, if any, is also standard input.
    const char* script;
    // When nullptr, no key file is written and standard input is empty; the script then takes the
    // key from $3.
    const char* key_file_text;
};

// Test names and failure messages show a case by its name.
void PrintTo(const KeySource& source, std::ostream* out) { *out << source.name; }

class KeySourceTest : public TransformCommandTest, public testing::WithParamInterface<KeySource> {};

TEST_P(KeySourceTest, GivesTheSameCipher) {
    const KeySource& source = GetParam();
    // The text is exactly one 8-byte block, so it can be handed to openssl below without padding.
    const std::string plain = "eight by", data = folder / "data", key = folder / "des.key";
    write_file(data, plain);
    if (source.key_file_text != nullptr) write_file(key, source.key_file_text);
    // Each script ends in exec, so the status that comes back is the command's own and not that of
    // a later shell step.
    const CommandResult result =
        run_program({"bash", "-c", source.script, RI3ZED_INSTALLED_COMMAND, data, key, des_key_hex},
                    source.key_file_text != nullptr ? source.key_file_text : "");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(same_bytes(result.out, openssl_ecb("des-ecb", des_key_hex, plain)));
}

// The FIFO scripts write in the background because opening a FIFO for writing waits for a reader;
// in the foreground they would hang before exec. They first remove $2, as mkfifo fails on an
// existing name. The piecewise writer sends 8 digits, pauses, then sends the other 8, so a reader
// that stops at its first short read gets half a key. The upper-case row spells the digits out
// because $3 holds them in lower case.
INSTANTIATE_TEST_SUITE_P(
    Sources, KeySourceTest,
    testing::Values(
        KeySource{"option", "exec \"$0\" des-enc --key \"$3\" -i \"$1\"", nullptr},
        KeySource{"option_with_equals", "exec \"$0\" des-enc --key=\"$3\" -i \"$1\"", nullptr},
        KeySource{"option_upper_case", "exec \"$0\" des-enc --key 133457799BBCDFF1 -i \"$1\"",
                  nullptr},
        KeySource{"file_with_newline", "exec \"$0\" des-enc --key-file \"$2\" -i \"$1\"",
                  "133457799bbcdff1\n"},
        KeySource{"file_with_blanks_and_crlf", "exec \"$0\" des-enc --key-file \"$2\" -i \"$1\"",
                  "  133457799bbcdff1 \r\n"},
        KeySource{"standard_input_pipe", "exec \"$0\" des-enc --key-file /dev/stdin -i \"$1\"",
                  "133457799bbcdff1\n"},
        KeySource{"descriptor_of_a_pipe",
                  "echo \"$3\" | exec \"$0\" des-enc --key-file /dev/fd/0 -i \"$1\"", nullptr},
        KeySource{"process_substitution", "exec \"$0\" des-enc --key-file <(echo \"$3\") -i \"$1\"",
                  nullptr},
        KeySource{"named_fifo",
                  "rm -f \"$2\" && mkfifo \"$2\" && { echo \"$3\" >\"$2\" & } && "
                  "exec \"$0\" des-enc --key-file \"$2\" -i \"$1\"",
                  nullptr},
        KeySource{"fifo_written_in_pieces",
                  "rm -f \"$2\" && mkfifo \"$2\" && "
                  "{ { printf 13345779; sleep 0.2; echo 9bbcdff1; } >\"$2\" & } && "
                  "exec \"$0\" des-enc --key-file \"$2\" -i \"$1\"",
                  nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Cipher text is whole blocks, so a decryption input that is not (a cut
// file) is warned about on standard error; the exit status and the output
// stay what the library gives, its last block completed with the pad byte
// and decrypted, as openssl decrypts the same padded blocks. Encryption pads
// by design and says nothing.
struct PartialBlockCase {
    const char* name;
    // Read by the test as well as run: the first letter picks the pair, and a -dec ending picks
    // the direction given to openssl.
    const char* command;
    std::size_t length;
    bool through_file;  // -i FILE, or standard input
    // The test looks for --hex only in first place, so a case that combines options must list it
    // first.
    std::vector<std::string> extra;
    bool warned;
};

// Without this, gtest would print the struct as raw bytes in its messages.
void PrintTo(const PartialBlockCase& test_case, std::ostream* out) { *out << test_case.name; }

class PartialBlockTest : public TransformCommandTest,
                         public testing::WithParamInterface<PartialBlockCase> {};

TEST_P(PartialBlockTest, DecryptionWarnsAndGivesWhatTheLibraryGives) {
    const PartialBlockCase& test_case = GetParam();
    const CipherPair& pair = test_case.command[0] == 'd' ? des_pair : zu_pair;
    const bool decrypt = std::string(test_case.command).ends_with("-dec");
    const bool hex = !test_case.extra.empty() && test_case.extra[0] == "--hex";
    const std::string data = test_data(test_case.length, 41);
    std::vector<std::string> arguments = {test_case.command};
    for (const std::string& argument : key_arguments(pair)) arguments.push_back(argument);
    arguments.insert(arguments.end(), test_case.extra.begin(), test_case.extra.end());
    const std::string text = hex ? to_hex(data) : data;
    // The warning names its input: this text for a pipe, or the path as given to -i.
    std::string input_name = "standard input";
    if (test_case.through_file) {
        input_name = folder / "in";
        write_file(input_name, text);
        arguments.insert(arguments.end(), {"-i", input_name});
    }
    const CommandResult result = run_ri3zed(arguments, test_case.through_file ? "" : text);

    EXPECT_EQ(result.status, 0) << result.err;
    // The test pads the data itself before openssl sees it: 13 bytes become 16 with three pad
    // bytes, and the 5-byte case is a single block made of 5 data and 3 pad bytes.
    const std::string expected =
        openssl_ecb(pair.openssl_cipher, openssl_key(pair), padded(data, pair.pad_byte), decrypt);
    EXPECT_TRUE(same_bytes(result.out, hex ? to_hex(expected) + "\n" : expected));
    // Compared whole, so the unwarned cases must leave standard error empty. The count is of data
    // bytes even with --hex: 13 bytes arrive as 26 digits and are reported as 13.
    EXPECT_EQ(result.err,
              test_case.warned
                  ? "ri3zed: warning: " + input_name + ": " + std::to_string(test_case.length) +
                        " bytes, not a whole number of 8-byte cipher blocks (cut short?); the "
                        "last block was completed with pad bytes and decrypted\n"
                  : "");
    expect_no_key_text(result.err, test_key_texts());
}

// The last three cases are the counterpart: whole blocks decrypted, and partial blocks encrypted,
// must both stay silent.
INSTANTIATE_TEST_SUITE_P(
    Inputs, PartialBlockTest,
    testing::Values(PartialBlockCase{"des_dec_pipe", "des-dec", 13, false, {}, true},
                    PartialBlockCase{"zu_dec_file", "zu-dec", 5, true, {}, true},
                    PartialBlockCase{"zu_dec_hex", "zu-dec", 13, false, {"--hex"}, true},
                    PartialBlockCase{"des_dec_past_a_chunk_on_threads",
                                     "des-dec",
                                     chunk_size + 3,
                                     true,
                                     {"--jobs", "3"},
                                     true},
                    PartialBlockCase{"zu_dec_whole_blocks", "zu-dec", 16, false, {}, false},
                    PartialBlockCase{"des_enc_pads_silently", "des-enc", 13, false, {}, false},
                    PartialBlockCase{"zu_enc_pads_silently", "zu-enc", 13, true, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The index can't be known beforehand, so the test reads it from standard error, and uses it first
// to build openssl's key and then to decrypt.
TEST_F(TransformCommandTest, AutoIndexIsReportedAndDecryptsWithThatIndex) {
    const std::string plain = "picked by the clock";
    const CommandResult encrypted =
        run_ri3zed({"zu-enc", "--index", "auto", "--keys", key_file()}, plain);
    ASSERT_EQ(encrypted.status, 0) << encrypted.err;
    const std::optional<int> reported = number_line(encrypted.err, "ri3zed: index ");
    ASSERT_TRUE(reported.has_value()) << encrypted.err;
    const int index = *reported;
    // ASSERT, because the index is used to pick a test key in the next statement.
    ASSERT_LT(index, 32);
    EXPECT_TRUE(same_bytes(
        encrypted.out,
        openssl_ecb("des-ede-ecb", index_key_hex(index) + second_key_hex, padded(plain, ' '))));

    const CommandResult decrypted = run_ri3zed(
        {"zu-dec", "--index", std::to_string(index), "--keys", key_file()}, encrypted.out);
    EXPECT_EQ(decrypted.status, 0) << decrypted.err;
    EXPECT_TRUE(same_bytes(decrypted.out, padded(plain, ' ')));
}

// The variable is set for the command's run alone, and no --keys is given, so the right cipher can
// only come from the file it names.
TEST_F(TransformCommandTest, KeySettingFromTheEnvironmentWhenNoKeysOption) {
    const std::string plain = "from RI3ZED_KEYS";
    const CommandResult result =
        run_ri3zed({"zu-enc", "--index", "3"}, plain, {{"RI3ZED_KEYS", key_file()}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(same_bytes(result.out, openssl_ecb("des-ede-ecb", index_key_hex(3) + second_key_hex,
                                                   padded(plain, ' '))));
}

TEST_F(TransformCommandTest, OutputFileGetsTheUsualModeAndMayReplaceTheInput) {
    const std::string file = folder / "data";
    const std::string plain = test_data(100);
    write_file(file, plain);
    // Input and output are the same path. A command that emptied the output before reading its
    // input would lose the 100 bytes and fail the comparison below, which expects 104 with the
    // padding.
    const CommandResult result =
        run_ri3zed({"des-enc", "--key", des_key_hex, "-i", file, "-o", file});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(same_bytes(read_file(file), openssl_ecb("des-ecb", des_key_hex, padded(plain, 0))));

    // A path that does not exist yet, so the mode checked below comes from creating the file and
    // not from an earlier one.
    const std::string fresh = folder / "fresh";
    ASSERT_EQ(run_ri3zed({"des-enc", "--key", des_key_hex, "-o", fresh}, plain).status, 0);
    // umask() can only be read by setting it, so it is set to 0 for a moment and put back on the
    // next line. Nothing may create a file between the two calls.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat status {};
    ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
    // With a mask of 022 the mode must be 0644; a file left readable by its owner alone, 0600,
    // would fail.
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

}  // namespace
}  // namespace ri3zed::cli_test
