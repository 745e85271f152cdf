// toolsvc_probe: runs kavrolt's own tool and service procedures one by one, so the
// Wine tests can watch them against the real system. Each argument is a step:
//   shell <timeout> <window style> <command line>   ShellAndWait
//   shell-nested <outer command> <inner command>    a wait started by a window message
//                                                    that arrives during another wait
//   exists <path>                                    whether a file is there now
//   query-status | query-config | create | remove | start | stop
//   refresh | ensure-installed | ensure-started | ensure-stopped | ensure-removed
//   write-tool <resource id> | write-driver-files
//   manifest <exe>      the program's manifest (RT_MANIFEST 1), as its text
//   system              "64-bit=<0|1> administrator=<0|1> local=<0|1>" (local: the probe's folder)
//   prepare             PrepareDriverForMount: "prepare ready" or "prepare refused <box text>"
//   shell-copy <from> <to>  the platform's shell copy with kavrolt's flags: "shell-copy <result>"
//   uncaught-after-quit     an error nothing catches, raised once the quit message waits
// and prints one line per step. The program's folder is its ProgramFolder.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/app.h"
#include "platform/error.h"
#include "platform/shellcopy.h"
#include "platform/system.h"
#include "platform/win32/text.h"
#include "src/modMain.h"
#include "src/modShell.h"

namespace {

// Converts the line to UTF-8 in two passes: the first call only measures, the second fills a
// buffer of exactly that size. The length is passed explicitly, so no terminating null is counted
// or written. The flush puts each line out at once, so it is not lost if a later step hangs or
// ends the process.
void Print(const std::wstring& line) {
    const std::wstring text = line + L"\n";
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

// Shows modMain's two state fields as they stand and does not refresh them itself, so it is called
// after a step that may have changed them. The leading space lets it follow the step name
// directly.
std::wstring State() {
    return L" installed=" + std::to_wstring(modMain::DriverInstalled ? 1 : 0) + L" state=" +
           std::to_wstring(modMain::DriverState);
}

// The window that receives a message during the outer wait and starts the inner one.
bool outerWaiting = false;
// Handed over in a global because ShellNested posts its message without parameters; it must be set
// before the message can be dispatched.
std::wstring innerCommand;

// Runs inside whatever message loop dispatches WM_APP. ShellNested has no loop of its own, so the
// inner wait starts only if the outer ShellAndWait dispatches messages while it waits. The inner
// line is then printed before the outer one, with "during outer=1".
LRESULT CALLBACK NestingWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_APP) return DefWindowProcW(hwnd, message, wParam, lParam);
    // A marker text: if it is still there in the printed line, ShellAndWait left the error text
    // alone.
    std::wstring errorText = L"(unchanged)";
    const bool result = modShell::ShellAndWait(innerCommand, modShell::HiddenWindow, errorText, modShell::ToolTimeout);
    Print(L"inner result=" + std::to_wstring(result ? 1 : 0) + L" error=" + errorText + L" during outer=" +
          std::to_wstring(outerWaiting ? 1 : 0));
    return 0;
}

// Sets up the window and the pending message first, then enters the outer wait, during which
// NestingWindowProc can run.
void ShellNested(const std::wstring& outer, const std::wstring& inner) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = NestingWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"toolsvcNesting";
    // The result is not checked: when a run has a second shell-nested step, the class is already
    // registered and that registration goes on being used.
    RegisterClassW(&windowClass);
    // A message-only window is never shown, yet messages posted to it arrive through this thread's
    // queue like those of any other window.
    HWND window = CreateWindowW(windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                windowClass.hInstance, nullptr);
    innerCommand = inner;
    // Posted, not sent: a sent message would run NestingWindowProc right here, before the outer
    // wait has begun. Posted, it stays in the queue until the thread fetches messages, so the flag
    // can still be set afterwards.
    PostMessageW(window, WM_APP, 0, 0);
    outerWaiting = true;
    std::wstring errorText = L"(unchanged)";
    const bool result = modShell::ShellAndWait(outer, modShell::HiddenWindow, errorText, modShell::ToolTimeout);
    outerWaiting = false;
    Print(L"outer result=" + std::to_wstring(result ? 1 : 0) + L" error=" + errorText);
    DestroyWindow(window);
}

// Any id other than 101 and 102 selects BootExtractTool. The reference is to modMain's own object,
// not to a copy.
const modMain::ToolFile& ToolById(const std::wstring& id) {
    if (id == L"101") return modMain::FileDiskTool;
    if (id == L"102") return modMain::FileDiskDriver;
    return modMain::BootExtractTool;
}

int Run(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring step = argv[i];
        if (step == L"shell" && i + 3 < argc) {
            const auto timeout = static_cast<std::int32_t>(std::wcstol(argv[i + 1], nullptr, 10));
            const int style = static_cast<int>(std::wcstol(argv[i + 2], nullptr, 10));
            std::wstring errorText = L"(unchanged)";
            const bool result = modShell::ShellAndWait(argv[i + 3], style, errorText, timeout);
            Print(L"shell result=" + std::to_wstring(result ? 1 : 0) + L" error=" + errorText);
            i += 3;
        } else if (step == L"shell-nested" && i + 2 < argc) {
            ShellNested(argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (step == L"exists" && i + 1 < argc) {
            const DWORD attributes = GetFileAttributesW(argv[++i]);
            Print(L"exists " + std::to_wstring(attributes != INVALID_FILE_ATTRIBUTES ? 1 : 0));
        } else if (step == L"query-status") {
            Print(step + L" " + std::to_wstring(modMain::QueryDriverStatus()));
        } else if (step == L"query-config") {
            Print(step + L" " + std::to_wstring(modMain::QueryDriverConfig()));
        } else if (step == L"create") {
            Print(step + L" " + std::to_wstring(modMain::CreateDriverService()));
        } else if (step == L"remove") {
            Print(step + L" " + std::to_wstring(modMain::RemoveDriverService()));
        } else if (step == L"start") {
            Print(step + L" " + std::to_wstring(modMain::StartDriverService()));
        } else if (step == L"stop") {
            Print(step + L" " + std::to_wstring(modMain::StopDriverService()));
        } else if (step == L"refresh") {
            modMain::RefreshDriverState();
            Print(step + State());
        } else if (step == L"ensure-installed") {
            modMain::EnsureDriverInstalled();
            Print(step + State());
        } else if (step == L"ensure-started") {
            modMain::EnsureDriverStarted();
            Print(step + State());
        } else if (step == L"ensure-stopped") {
            modMain::EnsureDriverStopped();
            Print(step + State());
        } else if (step == L"ensure-removed") {
            modMain::EnsureDriverRemoved();
            Print(step + State());
        } else if (step == L"write-tool" && i + 1 < argc) {
            Print(L"write-tool " + modMain::WriteToolFile(ToolById(argv[++i])));
        } else if (step == L"manifest" && i + 1 < argc) {
            HMODULE program =
                LoadLibraryExW(argv[++i], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
            HRSRC found = program ? FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : nullptr;
            HGLOBAL loaded = found ? LoadResource(program, found) : nullptr;
            if (!loaded) {
                Print(L"manifest none " + std::to_wstring(GetLastError()));
                continue;
            }
            const char* text = static_cast<const char*>(LockResource(loaded));
            std::fwrite(text, 1, SizeofResource(program, found), stdout);
            std::fflush(stdout);
        } else if (step == L"system") {
            Print(L"64-bit=" + std::to_wstring(platform::SystemIs64Bit() ? 1 : 0) + L" administrator=" +
                  std::to_wstring(platform::RunningAsAdministrator() ? 1 : 0) + L" local=" +
                  std::to_wstring(platform::FolderIsLocal(platform::ProgramFolder()) ? 1 : 0));
        } else if (step == L"shell-copy" && i + 2 < argc) {
            platform::ShellFileOperationRecord record;
            record.wFunc = platform::FO_COPY_OPERATION;
            record.pFrom = std::wstring(argv[i + 1]) + std::wstring(2, L'\0');
            record.pTo = std::wstring(argv[i + 2]) + std::wstring(2, L'\0');
            record.fFlags = platform::FOF_NOCONFIRMATION_FLAG | platform::FOF_ALLOWUNDO_FLAG;
            i += 2;
            Print(L"shell-copy " + std::to_wstring(platform::ShellFileOperation(record)));
        } else if (step == L"prepare") {
            const std::wstring refusal = modMain::PrepareDriverForMount();
            Print(refusal.empty() ? L"prepare ready" : L"prepare refused " + refusal);
        } else if (step == L"uncaught-after-quit") {
            PostQuitMessage(0);
            RaiseError(5, L"Access denied.");
        } else if (step == L"write-driver-files") {
            modMain::WriteDriverFiles();
            Print(step + L" returned");
        } else {
            Print(L"unknown step " + step);
            return 64;
        }
    }
    return 0;
}

}  // namespace

// An AppError from any step ends the run, and later steps are skipped. The error is printed before
// ReportUncaughtError gets it, so the line is out whatever that call does.
int wmain(int argc, wchar_t** argv) {
    try {
        return Run(argc, argv);
    } catch (const AppError& error) {
        Print(L"uncaught " + std::to_wstring(error.number) + L" " + error.description);
        modMain::ReportUncaughtError(error);
    }
}
