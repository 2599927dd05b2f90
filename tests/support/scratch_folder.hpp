#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ri3zed::test {

// A fresh folder under the system's temporary folder ($TMPDIR, else /tmp),
// removed with everything in it when it goes out of scope. Used by the unit
// tests and by the ri3zed command's end-to-end tests alike.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    // A path inside the folder; it converts to std::string where one is wanted.
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // The names of the entries in the folder, sorted.
    std::vector<std::string> names() const;

private:
    std::filesystem::path path_;
};

}  // namespace ri3zed::test
