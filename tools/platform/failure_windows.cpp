#include <windows.h>

#include <string>

#include "failure.hpp"
#include "system_text.hpp"

namespace ri3zed::cli {
namespace {

// The system's message for a GetLastError() code, in the user's language,
// without the full stop and line end that Windows puts after it.
std::string system_message(DWORD error_number) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error_number, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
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

}  // namespace

void fail_system(const std::string& name, const char* what, int error_number) {
    fail(name + ": " + what + ": " + system_message(static_cast<DWORD>(error_number)));
}

}  // namespace ri3zed::cli
