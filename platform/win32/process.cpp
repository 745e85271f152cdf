#include "platform/process.h"

#include <windows.h>
#include <mmsystem.h>

#include <vector>

#include "platform/win32/text.h"

namespace platform {

void CloseProcessHandle(ProcessHandleValue process) { ::CloseHandle(reinterpret_cast<HANDLE>(process)); }

StartedProcess StartProcess(const std::wstring& commandLine, int showWindow) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(showWindow);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        win32::RaiseLastError();
    ::CloseHandle(info.hThread);
    StartedProcess started;
    started.id = info.dwProcessId;
    started.keepAlive.reset(reinterpret_cast<ProcessHandleValue>(info.hProcess));
    return started;
}

ProcessHandleValue OpenProcessHandle(std::uint32_t access, bool inheritHandle, ProcessId id) {
    return reinterpret_cast<ProcessHandleValue>(::OpenProcess(access, inheritHandle ? TRUE : FALSE, id));
}

bool GetProcessExitCode(ProcessHandleValue process, std::uint32_t& exitCode) {
    DWORD code = 0;
    if (!::GetExitCodeProcess(reinterpret_cast<HANDLE>(process), &code)) return false;
    exitCode = code;
    return true;
}

void SleepMilliseconds(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

std::uint32_t TimerMilliseconds() { return ::timeGetTime(); }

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
