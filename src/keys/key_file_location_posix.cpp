#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "keys/key_file_location.hpp"

namespace ri3zed {
namespace {

bool copy_into(KeyFilePath& path, std::size_t at, const char* text, std::size_t size) noexcept {
    if (at + size >= max_key_file_path) return false;
    std::memcpy(path.text + at, text, size);
    path.text[at + size] = '\0';
    return true;
}

}  // namespace

bool locate_key_file(const void* address_in_module, KeyFilePath& path) noexcept {
    if (const char* named = std::getenv(key_file_variable); named != nullptr && *named != '\0') {
        return copy_into(path, 0, named, std::strlen(named));
    }
    Dl_info module{};
    if (dladdr(address_in_module, &module) == 0 || module.dli_fname == nullptr) return false;
    // dladdr gives the module's file as the loader found it; its folder is
    // everything up to the last slash, or the current folder if there is none.
    const char* file = module.dli_fname;
    const char* last_slash = std::strrchr(file, '/');
    const std::size_t folder_size = last_slash == nullptr ? 0 : static_cast<std::size_t>(last_slash - file) + 1;
    return copy_into(path, 0, file, folder_size) &&
           copy_into(path, folder_size, default_key_file_name, sizeof default_key_file_name - 1);
}

}  // namespace ri3zed
