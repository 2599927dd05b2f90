#include <windows.h>

#include <cwchar>

#include "keys/key_file_location.hpp"

namespace ri3zed {
namespace {

// The shared ASCII names, widened at compile time for the wide API.
template <std::size_t size>
struct WideName {
    wchar_t text[size];
};

template <std::size_t size>
constexpr WideName<size> widen(const char (&ascii)[size]) noexcept {
    WideName<size> wide{};
    for (std::size_t i = 0; i < size; ++i) wide.text[i] = static_cast<wchar_t>(ascii[i]);
    return wide;
}

constexpr auto wide_variable = widen(key_file_variable);
constexpr auto wide_file_name = widen(default_key_file_name);

}  // namespace

bool locate_key_file(const void* address_in_module, KeyFilePath& path) noexcept {
    // The variable is read through the wide API so that any path the user
    // can name is found, whatever the ANSI code page.
    const DWORD named = GetEnvironmentVariableW(wide_variable.text, path.text, max_key_file_path);
    if (named > 0 && named < max_key_file_path) return true;
    if (named >= max_key_file_path) return false;

    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address_in_module), &module)) {
        return false;
    }
    const DWORD size = GetModuleFileNameW(module, path.text, max_key_file_path);
    if (size == 0 || size >= max_key_file_path) return false;

    std::size_t folder_size = 0;
    for (DWORD i = 0; i < size; ++i) {
        if (path.text[i] == L'\\' || path.text[i] == L'/') folder_size = i + 1;
    }
    constexpr std::size_t file_name_size = sizeof wide_file_name.text / sizeof(wchar_t);  // with NUL
    if (folder_size + file_name_size > max_key_file_path) return false;
    std::wmemcpy(path.text + folder_size, wide_file_name.text, file_name_size);
    return true;
}

}  // namespace ri3zed
