/*
 * Reaches the unix host from a Windows program through two functions that Wine's kernel32 exports,
 * one for each direction between Windows and unix names. The file helpers turn a unix path into a
 * Windows one with DosName and then use ordinary Win32 calls; StartUnixProgram finds sh through
 * the same helpers and lets it become the wanted program. Text is UTF-8 on the unix side and
 * UTF-16 on the Windows side, with FromUtf8 between them. A missing export, an untranslatable name
 * or a failed start ends in Fail, while an unreadable file gives an empty string.
 */
#include "tool/WineHost.h"

#include <windows.h>

#include "tools/filedisk/common/HelperCommand.h"
#include "platform/win32/handles.h"
#include "tool/ToolError.h"

namespace filedisk::wine {

namespace {

using UnixNameFunction = char*(CDECL*)(const WCHAR*);
using DosNameFunction = WCHAR*(CDECL*)(const char*);

// Looked up at run time, because Windows' own kernel32 has no such exports and a static import
// would keep the program from loading there. Callers hold the result in a function-local static,
// so each name is looked up once.
template <typename Function>
Function KernelExport(const char* name) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    Function function = kernel ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel, name)))
                               : nullptr;
    if (!function) Fail(L"this Wine has no " + FromUtf8(name));
    return function;
}

}  // namespace

bool Detected() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring FromUtf8(const std::string& text) {
    // MultiByteToWideChar fails on a length of 0, so empty text must not reach it.
    if (text.empty()) return {};
    // The first call measures, the second fills. With an explicit length no terminator is counted,
    // so the string gets exactly the converted characters.
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string UnixName(const std::wstring& windowsPath) {
    static auto toUnix = KernelExport<UnixNameFunction>("wine_get_unix_file_name");
    char* name = toUnix(windowsPath.c_str());
    if (!name) Fail(L"Wine has no unix name for \"" + windowsPath + L"\"");
    std::string text(name);
    // Wine allocates the name on the process heap and leaves it to the caller, hence the copy
    // before the free.
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

std::wstring DosName(const std::string& unixPath) {
    static auto toDos = KernelExport<DosNameFunction>("wine_get_dos_file_name");
    WCHAR* name = toDos(unixPath.c_str());
    if (!name) Fail(L"Wine has no Windows name for \"" + FromUtf8(unixPath) + L"\"");
    std::wstring text(name);
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

bool UnixPathExists(const std::string& unixPath) {
    // Wine's GetFileAttributes fails on device files such as /dev/fuse; a listing finds them.
    WIN32_FIND_DATAW found;
    win32::FindHandle find(FindFirstFileW(DosName(unixPath).c_str(), &found));
    return static_cast<bool>(find);
}

std::string ReadUnixFile(const std::string& unixPath) {
    // Sharing for writing too lets a file be read while another process still has it open for
    // output.
    win32::FileHandle file(CreateFileW(DosName(unixPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return {};
    // Files under /proc report no size; read until the end.
    std::string content;
    char buffer[16384];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) content.append(buffer, read);
    return content;
}

std::string FindUnixProgram(const std::string& name) {
    for (const char* folder : {"/usr/bin/", "/bin/", "/usr/local/bin/", "/usr/sbin/", "/sbin/"}) {
        std::string path = folder + name;
        if (UnixPathExists(path)) return path;
    }
    return {};
}

void StartUnixProgram(const std::vector<std::string>& argv, const std::string& errorLog) {
    // Wine hands a unix program the caller's own error output on both of its
    // output channels, whatever the startup information says; a shell sets
    // them right before it becomes the program.
    std::string shell = FindUnixProgram("sh");
    if (shell.empty()) Fail(L"the host has no sh to start " + FromUtf8(argv[0]) + L" with");
    // After -c and the script, sh takes the next word as $0 and the rest as $@. So the log path
    // and the program's arguments travel as words and are not parsed as shell text.
    std::vector<std::wstring> wide{FromUtf8(shell), L"-c", L"exec \"$@\" </dev/null >/dev/null 2>\"$0\"",
                                   FromUtf8(errorLog.empty() ? "/dev/null" : errorLog)};
    for (const std::string& arg : argv) wide.push_back(FromUtf8(arg));
    // CreateProcessW may write into its command line, so it gets a mutable string.
    std::wstring commandLine = JoinArguments(wide);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        Fail(L"cannot start " + FromUtf8(argv[0]) + L": " + SystemMessage(GetLastError()));
    if (process.hThread) CloseHandle(process.hThread);
    if (process.hProcess) CloseHandle(process.hProcess);
}

std::string FirstLine(const std::string& unixPath) {
    std::string content = ReadUnixFile(unixPath);
    // Without a newline find gives npos, and substr then returns the whole content.
    return content.substr(0, content.find('\n'));
}

void DeleteUnixFile(const std::string& unixPath) { DeleteFileW(DosName(unixPath).c_str()); }

}  // namespace filedisk::wine
