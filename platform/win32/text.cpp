/*
 * Converts texts between UTF-16 and the ANSI code page, and turns Win32 error codes into readable
 * messages. Both conversions call the system twice, once to measure and once to fill.
 */
#include "platform/win32/text.h"

#include <windows.h>

#include "platform/error.h"

namespace win32 {

std::string ToAnsi(const std::wstring& text) {
    if (text.empty()) return {};
    // The explicit length makes the system convert embedded NULs like other characters and add no
    // closing one, so size is exactly the result's length.
    const int size =
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr, nullptr);
    return result;
}

std::wstring FromAnsi(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

std::wstring ErrorDescription(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // A code without a system message, say 54321, yields "Error 54321".
    std::wstring description = length ? std::wstring(buffer, length) : L"Error " + std::to_wstring(code);
    if (buffer) LocalFree(buffer);
    while (!description.empty() &&
           (description.back() == L'\n' || description.back() == L'\r' || description.back() == L' '))
        description.pop_back();
    return description;
}

void RaiseLastError() {
    // Must stay first, since later system calls may overwrite the thread's error code.
    const DWORD code = GetLastError();
    RaiseError(static_cast<std::int32_t>(code), ErrorDescription(code));
}

}  // namespace win32
