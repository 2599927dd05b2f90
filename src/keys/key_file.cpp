#include "keys/key_file.hpp"

#include <cstring>

namespace ri3zed {

// ---------------------------------------------------------------------------
// Keys as text

bool decode_des_key(std::string_view digits, unsigned char (&key)[des_key_size]) noexcept {
    if (digits.size() != des_key_hex_digits) return false;
    for (std::size_t i = 0; i < des_key_size; ++i) {
        const int high = hex_digit_value(digits[2 * i]);
        const int low = hex_digit_value(digits[2 * i + 1]);
        if (high < 0 || low < 0) {
            wipe(key);
            return false;
        }
        key[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

// ---------------------------------------------------------------------------
// The text format

namespace {

constexpr int second_key_entry = index_key_count;

static_assert(index_key_count == 32 && des_key_hex_digits == 16,
              "the reasons in parse_line name the index range and the key's length");

bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

// Splits off the next run of non-blank characters, skipping blanks before it.
std::string_view next_token(std::string_view& rest) noexcept {
    std::size_t start = 0;
    while (start < rest.size() && is_blank(rest[start])) ++start;
    std::size_t end = start;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    const std::string_view token(rest.data() + start, end - start);
    rest.remove_prefix(end);
    return token;
}

// 0..31 for a table index, second_key_entry for "second", -1 otherwise.
int entry_for_name(std::string_view name) noexcept {
    return name == "second" ? second_key_entry : parse_key_index(name);
}

// Handles one line without its line ending and returns why it is rejected, or
// null. Blank and comment-only lines set nothing; a good entry line decodes
// its key into material.
const char* parse_line(std::string_view line, KeyMaterial& material,
                       bool (&seen)[key_file_entry_count]) noexcept {
    // A carriage return is refused in a comment too: a file with the old Mac
    // line ends (CR alone) reads as one line, and when that line starts with a
    // comment, every entry would vanish into it and the file be reported as
    // lacking entry 0.
    if (line.find('\r') != std::string_view::npos) {
        return "carriage return without a line feed (line ends must be LF or CRLF)";
    }
    if (const std::size_t comment = line.find('#'); comment != std::string_view::npos) {
        line.remove_suffix(line.size() - comment);
    }
    if (line.find('\0') != std::string_view::npos) return "NUL byte in the file";
    std::string_view rest = line;
    const std::string_view name = next_token(rest);
    if (name.empty()) return nullptr;
    const std::string_view key = next_token(rest);
    if (!next_token(rest).empty()) return "unexpected text after the key";

    const int entry = entry_for_name(name);
    if (entry < 0) return "unknown name (expected 0 to 31 or \"second\")";
    if (key.empty()) return "missing key after the name";
    if (seen[entry]) return "this name appears more than once";
    if (key.size() != des_key_hex_digits) return "key must be exactly 16 hexadecimal digits";

    unsigned char(&destination)[des_key_size] =
        entry == second_key_entry ? material.second_key : material.index_keys[entry];
    if (!decode_des_key(key, destination)) {
        return "key contains a character that is not a hexadecimal digit";
    }
    seen[entry] = true;
    return nullptr;
}

}  // namespace

bool parse_key_file(std::string_view text, KeyMaterial& material, KeyFileError& error) noexcept {
    // Some Windows editors start a UTF-8 file with a byte order mark. The
    // format has none; say so rather than call the first name unknown.
    if (text.starts_with("\xEF\xBB\xBF")) {
        wipe(material);
        error = KeyFileError{1, "the file starts with a UTF-8 byte order mark; save it without one",
                             -1};
        return false;
    }
    bool seen[key_file_entry_count] = {};
    int line_number = 0;
    while (!text.empty()) {
        ++line_number;
        const std::size_t line_end = text.find('\n');
        const bool has_line_end = line_end != std::string_view::npos;
        std::string_view line(text.data(), has_line_end ? line_end : text.size());
        text.remove_prefix(has_line_end ? line_end + 1 : text.size());
        if (has_line_end && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (const char* reason = parse_line(line, material, seen)) {
            wipe(material);
            error = KeyFileError{line_number, reason, -1};
            return false;
        }
    }
    for (int entry = 0; entry < key_file_entry_count; ++entry) {
        if (!seen[entry]) {
            wipe(material);
            error = KeyFileError{
                line_number,
                entry == second_key_entry ? "no entry for \"second\"" : "no entry for index",
                entry};
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Where the key file is

namespace {

// An ASCII name as a string of the platform's path characters, formed at
// compile time.
template <std::size_t size>
struct PathName {
    PathChar text[size];
};

template <std::size_t size>
constexpr PathName<size> path_name(const char (&ascii)[size]) noexcept {
    PathName<size> name{};
    for (std::size_t i = 0; i < size; ++i) name.text[i] = static_cast<PathChar>(ascii[i]);
    return name;
}

constexpr auto variable_name = path_name(key_file_variable);
constexpr auto file_name = path_name(default_key_file_name);  // with its NUL

// The build's default key file, a literal of PathChar (src/CMakeLists.txt),
// or an empty name for a build that keeps the file beside the library.
#if defined(RI3ZED_DEFAULT_KEY_FILE)
constexpr PathChar configured_file[] = RI3ZED_DEFAULT_KEY_FILE;
#else
constexpr PathChar configured_file[] = {PathChar{}};
#endif
static_assert(sizeof configured_file / sizeof(PathChar) <= max_key_file_path,
              "RI3ZED_DEFAULT_KEY_FILE is longer than a key file path may be");

}  // namespace

const PathChar* configured_key_file() noexcept {
    return configured_file[0] != PathChar{} ? configured_file : nullptr;
}

namespace {

// The file RI3ZED_KEYS or the build names: set, with its path; unset when
// neither names one, and the file is the one beside the module.
VariableStatus named_key_file(KeyFilePath& path) noexcept {
    const VariableStatus variable =
        path_from_variable(variable_name.text, path.text, max_key_file_path);
    if (variable != VariableStatus::unset || configured_key_file() == nullptr) return variable;
    std::memcpy(path.text, configured_file, sizeof configured_file);
    return VariableStatus::set;
}

// Ri3zed.keys in the folder of the module that holds address_in_module: in
// place of everything after the last folder separator of the module's file,
// or of the whole name (the current folder) when there is none.
bool key_file_beside_module(const void* address_in_module, KeyFilePath& path) noexcept {
    if (!module_file_path(address_in_module, path.text, max_key_file_path)) return false;
    std::size_t folder_size = 0;
    for (std::size_t i = 0; path.text[i] != PathChar{}; ++i) {
        if (is_folder_separator(path.text[i])) folder_size = i + 1;
    }
    if (folder_size + sizeof file_name.text / sizeof(PathChar) > max_key_file_path) return false;
    std::memcpy(path.text + folder_size, file_name.text, sizeof file_name.text);
    return true;
}

}  // namespace

bool locate_key_file(const void* address_in_module, KeyFilePath& path) noexcept {
    const VariableStatus named = named_key_file(path);
    if (named != VariableStatus::unset) return named == VariableStatus::set;
    return key_file_beside_module(address_in_module, path);
}

bool locate_key_file(const void* address_in_module, KeyFilePath& path,
                     ModuleKeyFile& beside_module) noexcept {
    const VariableStatus named = named_key_file(path);
    if (named != VariableStatus::unset) return named == VariableStatus::set;
    if (!beside_module.found.load(std::memory_order_acquire)) {
        if (!key_file_beside_module(address_in_module, beside_module.path)) return false;
        beside_module.found.store(true, std::memory_order_release);
    }
    std::memcpy(path.text, beside_module.path.text, sizeof path.text);
    return true;
}

// ---------------------------------------------------------------------------
// Reading it

KeyFileReadStatus read_key_file(const PathChar* path, char* buffer, std::size_t& length) noexcept {
    const FileRead read = read_bounded_file(path, FileKinds::regular, buffer, max_key_file_size);
    length = read.length;
    return read.status;
}

namespace {

// "larger than N KiB" for the size limit, formed from max_key_file_size at
// compile time so that the message cannot fall out of step with the limit.
struct TooLargeText {
    char text[32];
};

constexpr TooLargeText too_large_text() noexcept {
    static_assert(max_key_file_size % 1024 == 0, "the limit is named in whole KiB");
    TooLargeText result{};
    std::size_t at = 0;
    for (const char c : std::string_view("larger than ")) result.text[at++] = c;
    char digits[20] = {};
    std::size_t digit_count = 0;
    for (std::size_t kib = max_key_file_size / 1024; kib > 0; kib /= 10) {
        digits[digit_count++] = static_cast<char>('0' + kib % 10);
    }
    while (digit_count > 0) result.text[at++] = digits[--digit_count];
    for (const char c : std::string_view(" KiB")) result.text[at++] = c;
    return result;
}

constexpr TooLargeText too_large = too_large_text();

}  // namespace

const char* describe(KeyFileReadStatus status) noexcept {
    switch (status) {
        case KeyFileReadStatus::ok:
            return "read";
        case KeyFileReadStatus::not_found:
            return "no such file";
        case KeyFileReadStatus::not_regular_file:
            return "not a regular file";
        case KeyFileReadStatus::too_large:
            return too_large.text;
        case KeyFileReadStatus::unreadable:
            return "cannot be read";
    }
    return "cannot be read";
}

}  // namespace ri3zed
