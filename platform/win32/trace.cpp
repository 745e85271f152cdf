#include "platform/trace.h"

#include <windows.h>

#include <string>

#include "platform/win32/handles.h"

namespace platform {

namespace {

// Under Wine a unix path ("/tmp/trace.txt") names the host's file: the
// launcher of a run on Linux passes its environment through as it is.
std::wstring WindowsNameUnderWine(const std::wstring& path) {
    using DosNameFunction = WCHAR*(CDECL*)(const char*);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto toDos = kernel ? reinterpret_cast<DosNameFunction>(
                                    reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_dos_file_name")))
                              : nullptr;
    if (!toDos || path.empty() || path[0] != L'/') return path;
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, path.c_str(), static_cast<int>(path.size()), nullptr, 0, nullptr, nullptr);
    std::string unixPath(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.c_str(), static_cast<int>(path.size()), &unixPath[0], bytes, nullptr, nullptr);
    WCHAR* name = toDos(unixPath.c_str());
    if (!name) return path;
    std::wstring windowsName(name);
    HeapFree(GetProcessHeap(), 0, name);
    return windowsName;
}

}  // namespace

std::wstring TraceFile() {
    // Read once: the environment of a run does not change under it.
    static const std::wstring file = [] {
        wchar_t value[MAX_PATH + 1];
        const DWORD length = GetEnvironmentVariableW(L"KAVROLT_TRACE", value, MAX_PATH + 1);
        return length > 0 && length <= MAX_PATH ? WindowsNameUnderWine(std::wstring(value, length)) : std::wstring();
    }();
    return file;
}

std::uint64_t TraceClockMicroseconds() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    constexpr std::uint64_t TicksFrom1601To1970 = 116444736000000000ULL;
    return (ticks - TicksFrom1601To1970) / 10;
}

std::uint32_t TraceProcessId() { return GetCurrentProcessId(); }

void AppendTraceLine(const std::wstring& file, const std::string& line) {
    // Opened for appending only, so that the lines of processes at once never overwrite each other.
    const win32::FileHandle trace(CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!trace) return;
    const std::string whole = line + "\r\n";
    DWORD written = 0;
    WriteFile(trace.get(), whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr);
}

}  // namespace platform
