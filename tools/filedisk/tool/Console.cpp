/*
 * Prints single lines and turns system error codes into text. WriteOut and WriteErr differ only in
 * the standard handle they pass to WriteLine, which adds the line end itself; SystemMessage prints
 * nothing but returns its text, so that callers can build it into a longer message.
 */
#include "tool/Console.h"

#include <windows.h>

#include "tool/ToolError.h"

namespace filedisk {

namespace {

void WriteLine(DWORD which, const std::wstring& line) {
    HANDLE out = GetStdHandle(which);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    std::wstring text = line + L"\r\n";
    DWORD mode = 0, written = 0;
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    // This first call only measures. Both calls get an explicit length, so no terminating zero is
    // counted or written.
    int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], bytes, nullptr, nullptr);
    WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

}  // namespace

void WriteOut(const std::wstring& line) { WriteLine(STD_OUTPUT_HANDLE, line); }
void WriteErr(const std::wstring& line) { WriteLine(STD_ERROR_HANDLE, line); }

std::wstring SystemMessage(unsigned long code) {
    wchar_t* buffer = nullptr;
    DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length ? std::wstring(buffer, length) : L"error " + std::to_wstring(code);
    if (buffer) LocalFree(buffer);
    // "Access is denied.\r\n" becomes "Access is denied." with two spaces after it, and the trim
    // below leaves "Access is denied".
    for (wchar_t& c : text)
        if (c == L'\r' || c == L'\n') c = L' ';
    size_t end = text.find_last_not_of(L" .");
    text.erase(end == std::wstring::npos ? 0 : end + 1);
    return text;
}

}  // namespace filedisk
