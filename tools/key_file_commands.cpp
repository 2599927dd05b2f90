// The key-file commands' messages and the new key file's text, the same on
// every platform; what they ask of the system is in platform/system.hpp.

#include "key_file_commands.hpp"

#include <Ri3zed.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "failure.hpp"
#include "hex_text.hpp"
#include "keys/key_file.hpp"
#include "platform/platform.hpp"
#include "platform/system.hpp"

namespace ri3zed::cli {
namespace {

// Key file text and the parsed keys, wiped however the check ends.
struct KeyFileContents {
    char text[max_key_file_size] = {};
    std::size_t length = 0;
    KeyMaterial material{};
    ~KeyFileContents() {
        wipe(text);
        wipe(material);
    }
};

// One line per entry: "NAME KEY\n", with the name padded to a column.
constexpr std::size_t line_size = 8 + 2 * des_key_size + 1;
constexpr char header[] =
    "# Ri3zed key file: one entry per line, \"NAME KEY\". Keep it secret (mode 0600).\n";

struct NewKeyFile {
    KeyMaterial material{};
    char text[sizeof header + key_file_entry_count * line_size] = {};
    std::size_t length = 0;
    ~NewKeyFile() {
        wipe(material);
        wipe(text);
    }

    void append_entry(const char* name, const unsigned char* key) noexcept {
        const int written = std::snprintf(text + length, sizeof text - length, "%-8s", name);
        length += static_cast<std::size_t>(written);
        hex_text::encode(key, des_key_size, text + length);
        length += std::size_t{2} * des_key_size;
        text[length++] = '\n';
    }
};

// The key check value of material, computed through the library's own
// single DES (DesEnc, DesDec), as two-key triple DES: E(K1) D(K2) E(K1), K1
// the index key and K2 the second key. The working block is wiped however
// this ends.
std::string key_check_value(const KeyMaterial& material) {
    struct Block {
        unsigned char bytes[8] = {};  // eight zero bytes to start from
        ~Block() { wipe(bytes); }
    } block;
    constexpr std::int32_t size = sizeof block.bytes;
    for (int index = 0; index < index_key_count; ++index) {
        const unsigned char* index_key = material.index_keys[index];
        if (DesEnc(block.bytes, size, block.bytes, index_key) != size ||
            DesDec(block.bytes, size, block.bytes, material.second_key) != size ||
            DesEnc(block.bytes, size, block.bytes, index_key) != size) {
            fail("the library refused to compute the key check value");
        }
    }
    char digits[6];
    hex_text::encode(block.bytes, 3, digits);
    return std::string(digits, sizeof digits);
}

// Whether RI3ZED_KEYS is set and not empty, as the library reads it.
bool key_file_variable_set() {
    auto value = std::make_unique<KeyFilePath>();
    return path_from_variable(system_text(key_file_variable).c_str(), value->text,
                              max_key_file_path) != VariableStatus::unset;
}

}  // namespace

std::string library_key_file_path() {
    auto path = std::make_unique<KeyFilePath>();
    const void* address = address_in_library();
    if (address == nullptr || !locate_key_file(address, *path)) {
        fail("cannot tell where the library's key file is");
    }
    std::string located = utf8_text(path->text);
    // Shown as the user wrote it, or as the build names it.
    if (key_file_variable_set() || configured_key_file() != nullptr) return located;
    return with_resolved_folder(located);
}

const char* library_key_file_origin() {
    if (key_file_variable_set()) return key_file_variable;
    return configured_key_file() != nullptr ? "the build's default key file"
                                            : "the key file beside the library";
}

void use_key_file_for_run(const std::string& path) {
    if (!set_environment_variable(key_file_variable, path)) {
        fail("cannot set " + std::string(key_file_variable));
    }
}

CheckedKeyFile check_key_file(const std::string& path, const char* origin) {
    const std::string name = shown(path, origin);
    auto contents = std::make_unique<KeyFileContents>();
    const KeyFileReadStatus status =
        read_key_file(system_text(path).c_str(), contents->text, contents->length);
    if (status != KeyFileReadStatus::ok) fail(name + ": " + describe(status));
    KeyFileError error;
    if (!parse_key_file(std::string_view(contents->text, contents->length), contents->material,
                        error)) {
        std::string reason = error.reason;
        if (error.missing_entry >= 0 && error.missing_entry < index_key_count) {
            reason.push_back(' ');
            reason += std::to_string(error.missing_entry);
        }
        fail(name + ":" + std::to_string(error.line) + ": " + reason);
    }
    return {key_file_entry_count, key_check_value(contents->material)};
}

std::vector<std::string> key_file_permission_warnings(const std::string& path, const char* origin) {
    const std::string name = shown(path, origin);
    const KeyFileSharing sharing = key_file_sharing(path, name);
    if (!sharing.writers.empty()) {
        fail(name + ": writable by " + sharing.writers +
             ", who could swap the keys; only its owner may write it (" + owner_only_remedy(name) +
             ")");
    }
    // A file that others cannot write, they can still swap through a folder.
    const std::vector<FolderSharing> folders = key_file_folder_sharing(path, name);
    for (const FolderSharing& folder : folders) {
        if (folder.replacers.empty()) continue;
        if (folder.link) {
            fail(name + ": the symbolic link " + folder.folder + " " + folder.replacers +
                 ", who could turn it to other keys; a link on the way to a key file must "
                 "belong to root or the file's owner");
        }
        fail(name + ": the folder " + folder.folder + " " + folder.replacers +
             ", who could swap the key file; keep it in folders that no one else may change");
    }
    std::vector<std::string> warnings;
    if (!sharing.readers.empty()) {
        warnings.push_back(name + ": readable by " + sharing.readers +
                           "; a key file is a secret for its owner alone (" +
                           owner_only_remedy(name) + ")");
    }
    for (const FolderSharing& folder : folders) {
        warnings.push_back(name + ": the folder " + folder.folder + " " + folder.adders +
                           "; a key file belongs in a folder that no one else may change");
    }
    return warnings;
}

std::vector<std::string> write_new_key_file(const std::string& path) {
    const std::string name = shown(path, "the -o path");
    auto file = std::make_unique<NewKeyFile>();
    // Nothing is created before every key is drawn; a refusal leaves no file
    // (and the destructor wipes what was drawn).
    if (!fill_random(&file->material.index_keys[0][0], sizeof file->material.index_keys) ||
        !fill_random(file->material.second_key, sizeof file->material.second_key)) {
        fail("the system's random generator failed; no key file written");
    }
    std::memcpy(file->text, header, sizeof header - 1);
    file->length = sizeof header - 1;
    for (int entry = 0; entry < index_key_count; ++entry) {
        file->append_entry(std::to_string(entry).c_str(), file->material.index_keys[entry]);
    }
    file->append_entry("second", file->material.second_key);

    write_owner_only_file(path, name, file->text, file->length);

    // A key file in a work tree is one "git add" away from the repository,
    // and from everyone who may read it or its history.
    std::vector<std::string> warnings;
    const std::string work_tree = git_work_tree_holding(path);
    if (!work_tree.empty()) {
        warnings.push_back(name + ": this key file is inside the git work tree " +
                           shown(work_tree, "its work tree") + " and should not be committed");
    }
    return warnings;
}

}  // namespace ri3zed::cli
