#include "tool/Trace.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/win32/handles.h"
#include "tool/ToolError.h"
#include "tool/WineHost.h"

namespace filedisk::trace {

namespace {

std::string WideToUtf8(const std::wstring& text) {
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], bytes, nullptr, nullptr);
    return utf8;
}

void Write(const char* event, const char* step) {
    wchar_t value[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(L"KAVROLT_TRACE", value, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return;
    // Under Wine a unix path names the host's file, as for kavrolt.exe.
    std::wstring file(value, length);
    if (file[0] == L'/' && wine::Detected()) {
        try {
            file = wine::DosName(WideToUtf8(file));
        } catch (const ToolError&) {
            return;
        }
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const unsigned long long micro =
        (((static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime) - 116444736000000000ULL) /
        10;
    char line[160];
    const int size = std::snprintf(line, sizeof line, "%llu.%06llu filedisk.exe %lu %s %s\r\n", micro / 1000000,
                                   micro % 1000000, GetCurrentProcessId(), event, step);
    if (size <= 0 || static_cast<size_t>(size) >= sizeof line) return;
    const win32::FileHandle trace(CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!trace) return;
    DWORD written = 0;
    WriteFile(trace.get(), line, static_cast<DWORD>(size), &written, nullptr);
}

}  // namespace

void At(const char* step) { Write("at", step); }

Step::Step(const char* step) : step_(step) { Write("begin", step_); }

Step::~Step() { Write("end", step_); }

}  // namespace filedisk::trace
