/*
 * Turns the argument vector into one Invocation, or throws a usage Failure, and supplies the help
 * text for each command. The first word picks the command, and then one left-to-right loop matches
 * the remaining arguments against a table that holds each option's spelling, whether it takes a
 * value and which commands accept it. Values are checked and stored as they are met, while rules
 * about what a command requires wait until the loop has ended, since options may come in any
 * order. Messages that quote an unexpected argument go through one helper that withholds text that
 * could be a key. The result keeps a pointer into argv for the key digits, so argv must stay
 * writable and outlive it.
 */
#include "command_line.hpp"

#include <cstring>
#include <string>
#include <string_view>

#include "failure.hpp"
#include "keys/key_index.hpp"

namespace ri3zed::cli {
namespace {

// The help and the messages write the key indices out as "0 to 31".
static_assert(index_key_count == 32);

// Uses the enumerator's value as a bit position, so a set of commands fits in one unsigned:
// des_enc is 1 and gives 2, des_dec is 2 and gives 4, and des_commands is therefore 6. Command may
// not grow beyond the number of bits in unsigned.
constexpr unsigned bit(Command command) noexcept { return 1u << static_cast<unsigned>(command); }
constexpr unsigned des_commands = bit(Command::des_enc) | bit(Command::des_dec);
constexpr unsigned zu_commands = bit(Command::zu_enc) | bit(Command::zu_dec);
// Works out to 6 | 24 = 30. The commands index, keys_check and keys appear in no mask, so the loop
// refuses them each option in the table and takes just --help.
constexpr unsigned data_commands = des_commands | zu_commands;

struct CommandName {
    Command command;
    const char* name;
};
// Read in both directions: parse_command looks up a word to find the command, and name_of looks up
// the command to name it in messages. A new Command needs a row here, or messages call it by the
// fallback name.
constexpr CommandName command_names[] = {
    {Command::des_enc, "des-enc"},       {Command::des_dec, "des-dec"},
    {Command::zu_enc, "zu-enc"},         {Command::zu_dec, "zu-dec"},
    {Command::index, "index"},           {Command::keys_new, "keys new"},
    {Command::keys_check, "keys check"}, {Command::keys, "keys"},
};

// Returns a pointer to a string literal, so the caller may keep it and must not free it.
const char* name_of(Command command) noexcept {
    for (const CommandName& entry : command_names) {
        if (entry.command == command) return entry.name;
    }
    // Reached for Command::none, the one enumerator without a row in the table.
    return "ri3zed";
}

enum class Option { key, key_file, index, keys, jobs, hex, input, output };

struct OptionDescriptor {
    Option option;
    const char* name;
    // When false, apply() receives a null value for this option; when true, the loop guarantees a
    // non-null one, possibly empty.
    bool takes_value;
    unsigned commands;  // the commands that accept it
};
// Names are compared whole, so --key, --key-file and --keys do not shadow each other whatever
// their order, and an abbreviation such as --key-f is unknown. A mask here says just whether a
// command accepts the option; finer rules, such as auto being for zu-enc alone, sit in apply(),
// and required options in check_complete().
constexpr OptionDescriptor option_descriptors[] = {
    {Option::key, "--key", true, des_commands},
    {Option::key_file, "--key-file", true, des_commands},
    {Option::index, "--index", true, zu_commands},
    {Option::keys, "--keys", true, zu_commands},
    {Option::jobs, "--jobs", true, data_commands},
    {Option::hex, "--hex", false, data_commands},
    {Option::input, "-i", true, data_commands},
    {Option::output, "-o", true, data_commands | bit(Command::keys_new)},
};

// A message about an unexpected argument: "WHAT 'ARGUMENT'REST" (or, for an
// argument that printable_text quotes, "WHAT \"ESCAPED\"REST"), or, when the
// argument looks like a key, "WHAT REST (not shown: ...)". Someone who
// misplaces a key puts it where an option or command was expected, so the
// text after '=' is never shown either.
std::string about_argument(std::string_view what, std::string_view argument,
                           std::string_view rest) {
    // Cuts before anything else looks at the argument: "--kye=12ab" becomes "--kye=", with the
    // sign kept to show that a value stood there.
    if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
        argument = argument.substr(0, equals + 1);
    }
    const std::string printable = printable_text(argument);
    std::string message(what);
    // The key test runs on what is left after the cut, so a bare key typed in place of a command
    // is caught here and its text never enters the message.
    if (looks_like_key(printable)) {
        message += rest;
        message.push_back(' ');
        message += not_shown;
        return message;
    }
    message.push_back(' ');
    // Equality means that printable_text changed nothing, so the single quotes are added here;
    // otherwise its result already carries its own double quotes.
    if (printable == argument) {
        message += '\'';
        message += argument;
        message += '\'';
    } else {
        message += printable;
    }
    message += rest;
    return message;
}

// Reads argv[1] without a check, so the caller must have made sure that argc is at least 2. On
// return, next is the index of the first argument the option loop has to handle: 2 after a
// one-word command, 3 after "keys new" or "keys check", so in "ri3zed keys new -o PATH" the loop
// starts at "-o".
Command parse_command(int argc, char** argv, int& next) {
    const std::string_view word = argv[1];
    next = 2;
    if (word == "keys") {
        // A missing action and an empty one both become the empty string and share the message
        // below that asks for new or check.
        const std::string_view action = argc > 2 ? argv[2] : "";
        next = 3;
        if (action == "new") return Command::keys_new;
        if (action == "check") return Command::keys_check;
        if (action == "--help" || action == "-h") {
            // Stepping back by one lets the loop set the help flag itself and check whatever
            // follows --help, instead of repeating that work here.
            next = 2;  // the option loop sees --help
            return Command::keys;
        }
        if (action.empty()) fail_usage("'keys' needs 'new' or 'check'; see ri3zed keys --help");
        fail_usage(about_argument("unknown keys action", action, " (expected new or check)"));
    }
    for (const CommandName& entry : command_names) {
        if (word == entry.name) return entry.command;
    }
    fail_usage(about_argument("unknown command", word, "; see ri3zed --help"));
}

// --jobs's value: a number from 1 to max_jobs in decimal digits, without a
// sign or a leading zero; 0 when it is anything else.
unsigned parse_jobs(std::string_view text) noexcept {
    // The length limit comes before any arithmetic, so the largest number the loop can build is
    // 9999 and it cannot overflow. The test of the first character rejects "0" as well as "08".
    if (text.empty() || text.size() > 4 || text[0] == '0') return 0;
    unsigned jobs = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9') return 0;
        // For "1024" the running value goes 1, 10, 102, 1024.
        jobs = jobs * 10 + static_cast<unsigned>(digit - '0');
    }
    // The length limit still lets through 1025 to 9999, which are turned into 0 here.
    return jobs <= max_jobs ? jobs : 0;
}

// A path option's value: given once, and not empty.
void take_path(std::string& path, const char* option, const char* value) {
    if (!path.empty()) fail_usage(std::string(option) + " given more than once");
    if (*value == '\0') fail_usage(std::string(option) + " needs a path");
    path = value;
}

// Stores one option that the loop has already matched to the command and paired with its value.
// Each case first looks for an earlier use, so a repeated option is an error and never silently
// replaces the first.
void apply(Invocation& invocation, const OptionDescriptor& descriptor, char* value) {
    switch (descriptor.option) {
        case Option::key:
            // A null pointer means "not given", so "--key=" counts as given even though its text
            // is empty; its length is not judged here.
            if (invocation.key_text != nullptr) fail_usage("--key given more than once");
            // Keeps the pointer and makes no std::string copy, so that wiping the digits in argv
            // leaves no second copy from this parser.
            invocation.key_text = value;
            break;
        case Option::key_file:
            take_path(invocation.key_file, descriptor.name, value);
            break;
        case Option::index: {
            if (invocation.index_given) fail_usage("--index given more than once");
            // A separate flag is needed because index stays at -1 after "--index auto", the same
            // as when the option is absent.
            invocation.index_given = true;
            if (std::string_view(value) == "auto") {
                // The option table lets both zu commands take --index, so the narrower rule for
                // auto is applied here. Decryption cannot pick an index of its own, as it has to
                // match the one used to encrypt.
                if (invocation.command != Command::zu_enc) {
                    fail_usage(
                        "--index auto picks an index for zu-enc; zu-dec needs the index "
                        "that zu-enc used");
                }
                invocation.index_auto = true;
                break;
            }
            invocation.index = parse_key_index(value);
            // A negative result marks text that is not a valid index, which leaves 0 free to be a
            // real one.
            if (invocation.index < 0) {
                fail_usage("--index must be a number from 0 to 31 (no leading zero) or auto");
            }
            break;
        }
        case Option::keys:
            take_path(invocation.keys, descriptor.name, value);
            invocation.keys_given = true;
            break;
        case Option::jobs:
            // 0 can stand for "not given" because parse_jobs returns it for bad input alone, and
            // that is refused just below.
            if (invocation.jobs != 0) fail_usage("--jobs given more than once");
            invocation.jobs = parse_jobs(value);
            if (invocation.jobs == 0) {
                fail_usage("--jobs must be a number from 1 to " + std::to_string(max_jobs) +
                           " (no leading zero)");
            }
            break;
        case Option::hex:
            if (invocation.hex) fail_usage("--hex given more than once");
            invocation.hex = true;
            break;
        case Option::input:
            take_path(invocation.input, descriptor.name, value);
            break;
        case Option::output:
            take_path(invocation.output, descriptor.name, value);
            break;
    }
}

// Runs after the loop has seen all arguments, because "--key-file PATH" may come before or after
// "--key HEX" and neither can be judged alone. It is skipped when help was asked for.
void check_complete(const Invocation& invocation) {
    const std::string command = name_of(invocation.command);
    switch (invocation.command) {
        case Command::des_enc:
        case Command::des_dec:
            if (invocation.key_text == nullptr && invocation.key_file.empty()) {
                fail_usage(command + " needs --key HEX or --key-file PATH");
            }
            // Together with the test above, this leaves exactly one source for the key, so later
            // code need not choose between two.
            if (invocation.key_text != nullptr && !invocation.key_file.empty()) {
                fail_usage("give either --key or --key-file, not both");
            }
            break;
        case Command::zu_enc:
        case Command::zu_dec:
            if (!invocation.index_given) {
                // The zu-dec wording leaves out auto, since apply() refuses it for that command.
                fail_usage(command + (invocation.command == Command::zu_enc
                                          ? " needs --index N (0 to 31) or --index auto"
                                          : " needs --index N, the index zu-enc used"));
            }
            break;
        case Command::keys_new:
            // For the data commands both an empty path and "-" mean standard output; here both are
            // refused, so a new key file always has a named path.
            if (invocation.output.empty() || invocation.output == "-") {
                fail_usage("keys new needs -o PATH (a key file is never written to a stream)");
            }
            break;
        // Nothing is required of these. They are listed in place of a default label so that a
        // compiler can warn when a new Command is not handled here.
        case Command::index:
        case Command::keys_check:
        case Command::keys:
        case Command::none:
            break;
    }
}

}  // namespace

// Deals with the two stand-alone options first, then the command word, then the rest. Each error
// leaves as a Failure, so an Invocation that is returned has passed the checks that apply to it.
Invocation parse_command_line(int argc, char** argv) {
    Invocation invocation;
    if (argc < 2) fail_usage("no command given; see ri3zed --help");
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h") {
        // Leaves command at none, for which help_text gives the general text. "ri3zed --help
        // des-enc" is refused instead of being taken for help on des-enc.
        if (argc > 2) {
            fail_usage(std::string(first) +
                       " takes nothing after it; for one command's help: ri3zed COMMAND --help");
        }
        invocation.help = true;
        return invocation;
    }
    if (first == "--version") {
        if (argc > 2) fail_usage("--version takes nothing after it");
        invocation.version = true;
        return invocation;
    }
    // Catches an option placed before the command, such as "--key=... des-enc"; going through
    // about_argument keeps the value out of the message. An empty first word passes this test and
    // is reported by parse_command as an unknown command.
    if (!first.empty() && first[0] == '-') {
        fail_usage(
            about_argument("unknown option", first, "; a command comes first, see ri3zed --help"));
    }

    int next = 0;
    invocation.command = parse_command(argc, argv, next);
    const unsigned command_bit = bit(invocation.command);
    const std::string command_name = name_of(invocation.command);
    // Whether check_path is empty could not tell this, because "keys check ''" stores an empty
    // path and a second path would then be accepted.
    bool positional_taken = false;

    // --help may stand anywhere among the command's arguments, but they are
    // checked all the same: an argument the command does not take is a usage
    // error with --help as without it. Only what the command requires (a
    // key, an index, -o) may be left out.
    for (int i = next; i < argc; ++i) {
        char* argument = argv[i];
        const std::string_view text = argument;
        // Sees --help just where an option could stand. In "-i --help" the word has already been
        // consumed as the value of -i and names a file.
        if (text == "--help" || text == "-h") {
            invocation.help = true;
            continue;
        }
        // The size test makes an empty argument and a lone "-" positional, not options. One
        // positional is allowed, and for keys check alone.
        if (text.size() < 2 || text[0] != '-') {
            if (invocation.command == Command::keys_check && !positional_taken) {
                invocation.check_path = argument;
                positional_taken = true;
                continue;
            }
            fail_usage(about_argument("unexpected argument", text, " for " + command_name));
        }

        // "--name=value" is the same as "--name value" for the long options.
        const std::size_t equals = text.starts_with("--") ? text.find('=') : std::string_view::npos;
        // Without an '=' the position is npos and substr returns the whole argument. For
        // "--jobs=4" it is 6, so the name is "--jobs" and the value starts at offset 7. Short
        // options are not split: "-i=IN" is looked up as it stands and is unknown.
        const std::string_view name = text.substr(0, equals);
        const OptionDescriptor* descriptor = nullptr;
        for (const OptionDescriptor& candidate : option_descriptors) {
            // No break is needed, as the names in the table are distinct and at most one row
            // matches.
            if (name == candidate.name) descriptor = &candidate;
        }
        if (descriptor == nullptr) {
            fail_usage(about_argument("unknown option", text, " for " + command_name));
        }
        // For "des-enc --index 3" the mask is 24 and the command's bit is 2; they share no bit, so
        // the option is refused.
        if ((descriptor->commands & command_bit) == 0) {
            fail_usage("option " + std::string(descriptor->name) + " does not apply to " +
                       command_name);
        }
        char* value = nullptr;
        if (descriptor->takes_value) {
            if (equals != std::string_view::npos) {
                // Points into argv itself, past the '='. With nothing after the sign it is an
                // empty string, not null, and apply() decides whether that will do.
                value = argument + equals + 1;
            } else if (i + 1 < argc) {
                // Takes the next word whatever it looks like, even with a leading '-', so "-o -"
                // works; moving i past it keeps the loop from reading it again as an option.
                value = argv[++i];
            } else {
                fail_usage("option " + std::string(descriptor->name) + " needs a value");
            }
        } else if (equals != std::string_view::npos) {
            // Refuses "--hex=1", so that a switch is not given a value that would be ignored.
            fail_usage("option " + std::string(descriptor->name) + " takes no value");
        }
        apply(invocation, *descriptor, value);
    }
    if (!invocation.help) check_complete(invocation);
    return invocation;
}

// Returns string literals, so nothing is allocated or freed. Limits are written out as digits: the
// assertion on index_key_count guards "0 to 31", but "1 to 1024" has to be changed by hand along
// with max_jobs.
const char* help_text(Command command) noexcept {
    switch (command) {
        case Command::des_enc:
        case Command::des_dec:
            return "usage: ri3zed des-enc (--key HEX | --key-file PATH) [--hex] [--jobs N]\n"
                   "                      [-i IN] [-o OUT]\n"
                   "       ri3zed des-dec (--key HEX | --key-file PATH) [--hex] [--jobs N]\n"
                   "                      [-i IN] [-o OUT]\n"
                   "\n"
                   "Single DES in ECB mode under an 8-byte key, through DesEnc/DesDec. A final\n"
                   "partial block is padded with 0x00; decryption removes no padding.\n"
                   "\n"
                   "  --key HEX       the key as 16 hexadecimal digits. Warning: the command line\n"
                   "                  is visible to other users of the machine (ps, /proc);\n"
                   "                  prefer --key-file.\n"
                   "  --key-file PATH read the 16 hexadecimal digits from PATH (white space\n"
                   "                  around them is ignored). Keep the file at mode 0600.\n"
                   "  --hex           input is hexadecimal text (white space ignored); output is\n"
                   "                  lowercase hexadecimal text ending in a newline\n"
                   "  --jobs N        encrypt or decrypt 1 MiB chunks on N threads, 1 to 1024\n"
                   "                  (default: the processors the command may use); the output\n"
                   "                  is the same whatever N\n"
                   "  -i IN           read IN instead of standard input\n"
                   "  -o OUT          write OUT instead of standard output; OUT is replaced only\n"
                   "                  when the whole run succeeds\n";
        case Command::zu_enc:
        case Command::zu_dec:
            return "usage: ri3zed zu-enc --index N|auto [--keys PATH] [--hex] [--jobs N]\n"
                   "                     [-i IN] [-o OUT]\n"
                   "       ri3zed zu-dec --index N      [--keys PATH] [--hex] [--jobs N]\n"
                   "                     [-i IN] [-o OUT]\n"
                   "\n"
                   "Two-key triple DES in ECB mode under entry N of the key file, through\n"
                   "ZuEnc/ZuDec. A final partial block is padded with spaces (0x20);\n"
                   "decryption removes no padding.\n"
                   "\n"
                   "  --index N       key index 0 to 31; zu-dec needs the index zu-enc used\n"
                   "  --index auto    (zu-enc) take GetIndexKey() and report it on standard\n"
                   "                  error as \"ri3zed: index N\" once the output is complete;\n"
                   "                  a run that cannot report it fails\n"
                   "  --keys PATH     the key file for this run, as RI3ZED_KEYS would name it\n"
                   "                  (default: RI3ZED_KEYS, or the build's default key file,\n"
                   "                  which ri3zed keys check names)\n"
                   "  --hex           input is hexadecimal text (white space ignored); output is\n"
                   "                  lowercase hexadecimal text ending in a newline\n"
                   "  --jobs N        encrypt or decrypt 1 MiB chunks on N threads, 1 to 1024\n"
                   "                  (default: the processors the command may use); the output\n"
                   "                  is the same whatever N\n"
                   "  -i IN           read IN instead of standard input\n"
                   "  -o OUT          write OUT instead of standard output; OUT is replaced only\n"
                   "                  when the whole run succeeds\n";
        case Command::index:
            return "usage: ri3zed index\n"
                   "\n"
                   "Prints GetIndexKey(): a key index 0 to 31 for zu-enc, derived from the\n"
                   "current second.\n";
        case Command::keys_new:
            return "usage: ri3zed keys new -o PATH\n"
                   "\n"
                   "Writes a new key file with 32 index keys and the second key, all from\n"
                   "the system's random generator (getrandom on Linux, BCryptGenRandom on\n"
                   "Windows). PATH is created with mode 0600 and never overwritten.\n"
                   "No key is printed. It warns when PATH lies inside a git work tree, where\n"
                   "a key file should not be committed.\n";
        case Command::keys_check:
            return "usage: ri3zed keys check [PATH]\n"
                   "\n"
                   "Reads PATH (default: the file the library would read: RI3ZED_KEYS, or the\n"
                   "build's default key file) with the library's own rules and reports\n"
                   "how many entries it holds, or PATH:LINE: reason. It fails when group or\n"
                   "others may write PATH, or replace it through a folder on its way (they\n"
                   "could swap the keys), and warns when they may read it or add files beside\n"
                   "it. No key is printed.\n"
                   "\n"
                   "A file that passes gets its key check value, \"key check value 1a2b3c\":\n"
                   "the same on two machines when they hold the same keys, and it shows none\n"
                   "of them. Eight zero bytes are encrypted as ZuEnc encrypts them under\n"
                   "index 0, the result under index 1, and so on to 31; the value is the\n"
                   "first 3 bytes, in hexadecimal.\n";
        // Shown for "ri3zed keys --help"; with an action before --help, the text for that action
        // is chosen instead.
        case Command::keys:
            return "usage: ri3zed keys new -o PATH\n"
                   "       ri3zed keys check [PATH]\n"
                   "\n"
                   "keys new writes a new key file with 32 index keys and the second key, all\n"
                   "from the system's random generator; PATH is created with mode 0600 and\n"
                   "never overwritten. keys check reads PATH (default: the file the library\n"
                   "would read: RI3ZED_KEYS, or the build's default key file) with the\n"
                   "library's own rules and reports how many entries it holds, or\n"
                   "PATH:LINE: reason; it fails when group or others may write PATH or a\n"
                   "folder on its way and warns when they may read it. No key is printed.\n"
                   "ri3zed keys new --help and ri3zed keys check --help describe each.\n";
        // Leaves the switch for the general text below, which also answers a plain "ri3zed
        // --help".
        case Command::none:
            break;
    }
    return "usage: ri3zed COMMAND [OPTIONS]\n"
           "\n"
           "Commands:\n"
           "  des-enc, des-dec  single DES, ECB, under --key HEX or --key-file PATH\n"
           "  zu-enc, zu-dec    two-key triple DES, ECB, under key file entry --index N\n"
           "  index             print a key index from GetIndexKey()\n"
           "  keys new -o PATH  write a fresh key file (mode 0600, never overwrites)\n"
           "  keys check [PATH] check a key file with the library's rules\n"
           "\n"
           "ri3zed COMMAND --help describes one command; ri3zed --version prints the version.\n"
           "A key given with --key is visible to other users of the machine; use --key-file.\n"
           "The four transform commands run on a thread for each processor the command may\n"
           "use; --jobs N sets how many (--jobs 1: a single thread).\n"
           "\n"
           "Exit status: 0 done, 1 runtime failure (input, output or key material), 2 usage\n"
           "error (command line or malformed --hex input).\n";
}

}  // namespace ri3zed::cli
