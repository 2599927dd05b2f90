/*
 * Creates a uniquely named folder on construction and deletes it with its contents on destruction.
 */
#include "scratch_folder.hpp"

#include <cstdlib>

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace ri3zed::test {

ScratchFolder::ScratchFolder() {
    // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
    // holds the real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "ri3zed-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    // The error_code overload reports a failed removal without throwing from the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchFolder::names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace ri3zed::test
