#include "platform/process.h"

#include <windows.h>

#include <vector>

#include "platform/win32/systemdlls.h"
#include "platform/win32/text.h"

namespace platform {

void CloseProcessHandle(ProcessHandleValue process) { ::CloseHandle(reinterpret_cast<HANDLE>(process)); }

void CloseCaptureFile(CaptureFileValue file) { ::CloseHandle(reinterpret_cast<HANDLE>(file)); }

namespace {

// An inheritable temporary file that goes when its last handle closes.
CaptureFile MakeCaptureFile() {
    wchar_t folder[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    // With 0 as its number, GetTempFileNameW picks a free name and creates the empty file.
    // CREATE_ALWAYS below therefore opens an existing file, and the failure path has to delete it.
    if (!::GetTempPathW(MAX_PATH + 1, folder) || !::GetTempFileNameW(folder, L"kav", 0, path)) win32::RaiseLastError();
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE file = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // DeleteFileW can replace the thread's last error, so the reason for the failed open is
        // kept and put back before it is raised.
        const DWORD error = ::GetLastError();
        ::DeleteFileW(path);
        ::SetLastError(error);
        win32::RaiseLastError();
    }
    return CaptureFile(reinterpret_cast<CaptureFileValue>(file));
}

}  // namespace

StartedProcess StartProcess(const std::wstring& commandLine, int showWindow, bool captureOutput) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(showWindow);
    StartedProcess started;
    if (captureOutput) {
        started.standardOutput = MakeCaptureFile();
        started.standardError = MakeCaptureFile();
        startup.dwFlags |= STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = reinterpret_cast<HANDLE>(started.standardOutput.get());
        startup.hStdError = reinterpret_cast<HANDLE>(started.standardError.get());
    }
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    // The tools are console programs: without CREATE_NO_WINDOW each would get a
    // console of its own, which can flash up before the hidden style applies.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, captureOutput ? TRUE : FALSE, CREATE_NO_WINDOW,
                          nullptr, nullptr, &startup, &info))
        win32::RaiseLastError();
    ::CloseHandle(info.hThread);
    started.id = info.dwProcessId;
    started.keepAlive.reset(reinterpret_cast<ProcessHandleValue>(info.hProcess));
    return started;
}

std::wstring ReadCaptureFile(CaptureFileValue file) {
    HANDLE handle = reinterpret_cast<HANDLE>(file);
    LARGE_INTEGER start{};
    // The child writes through an inherited handle that shares this one's file position, so
    // reading must first go back to the start.
    if (!handle || !::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)) return {};
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    // The limit is tested before each read, so the text can pass it by less than one buffer: at
    // 65535 bytes another 4096 may still come, 69631 in all.
    while (bytes.size() < 65536 && ::ReadFile(handle, buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    if (bytes.empty()) return {};
    // The first call only measures. With no flags set, invalid UTF-8, such as a character cut off
    // at the limit, becomes a replacement character instead of an error.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
    return text;
}

ProcessHandleValue OpenProcessHandle(std::uint32_t access, bool inheritHandle, ProcessId id) {
    return reinterpret_cast<ProcessHandleValue>(::OpenProcess(access, inheritHandle ? TRUE : FALSE, id));
}

bool GetProcessExitCode(ProcessHandleValue process, std::uint32_t& exitCode) {
    DWORD code = 0;
    // A process that is still running also succeeds here, with the code STILL_ACTIVE (259).
    if (!::GetExitCodeProcess(reinterpret_cast<HANDLE>(process), &code)) return false;
    exitCode = code;
    return true;
}

void SleepMilliseconds(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

// winmm is no known system library, so it is loaded from the system folder by
// its full path rather than imported, which would look next to the program first.
std::uint32_t TimerMilliseconds() {
    using TimeGetTimeFunction = DWORD(WINAPI*)();
    // Looked up once, on the first call. Either clock wraps to 0 after about 49.7 days, so compare
    // times by unsigned subtraction.
    static const TimeGetTimeFunction timeGetTime = [] {
        HMODULE winmm = win32::LoadSystemLibrary(L"winmm.dll");
        return winmm ? reinterpret_cast<TimeGetTimeFunction>(
                           reinterpret_cast<void*>(GetProcAddress(winmm, "timeGetTime")))
                     : nullptr;
    }();
    return timeGetTime ? timeGetTime() : ::GetTickCount();
}

void ProcessWaitingMessages() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Leave the quit for the event loop that is waiting further out.
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        // As in the event loop: keyboard navigation and access keys for the window the message is for.
        HWND top = message.hwnd ? ::GetAncestor(message.hwnd, GA_ROOT) : nullptr;
        if (top && ::IsDialogMessageW(top, &message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

}  // namespace platform
