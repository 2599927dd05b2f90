// Text on Windows: UTF-16 for the system's functions, and FormatMessageW's
// words for an error.

#include <windows.h>

#include <climits>
#include <string>
#include <string_view>

#include "platform/system.hpp"

namespace ri3zed::cli {

// Text the conversion cannot represent (invalid UTF-8, a lone surrogate)
// becomes U+FFFD rather than failing: a name that cannot be converted cannot
// name a file either, and the system says so when it is opened.
SystemText system_text(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int size = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (needed <= 0) return {};
    SystemText wide(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), needed);
    return wide;
}

std::string utf8_text(std::basic_string_view<PathChar> text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int size = static_cast<int>(text.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), needed, nullptr, nullptr);
    return narrow;
}

// FormatMessageW's text, without the full stop and line end that Windows
// puts after it.
std::string system_error_text(int error_number) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error_number), 0, reinterpret_cast<wchar_t*>(&text), 0,
        nullptr);
    std::string message;
    if (length > 0 && text != nullptr) message = utf8_text(std::wstring_view(text, length));
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) message = "system error " + std::to_string(error_number);
    return message;
}

}  // namespace ri3zed::cli
