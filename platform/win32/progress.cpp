#include "platform/progress.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <exception>
#include <map>
#include <string>

#include "platform/error.h"
#include "platform/win32/dispatch.h"

namespace platform {

namespace {

// Shared by pointer with the worker, so it must outlive the thread. The error may be read only
// once the thread has ended.
struct Job {
    const std::function<void()>* task;
    std::exception_ptr error;
};

DWORD WINAPI RunJob(LPVOID parameter) {
    Job& job = *static_cast<Job*>(parameter);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    try {
        (*job.task)();
    } catch (...) {
        // An exception leaving a thread procedure would end the program, so it is carried over to
        // RunOffWindowThread.
        job.error = std::current_exception();
    }
    // Only a successful CoInitializeEx may be balanced, and S_FALSE counts as success.
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
}

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's own ntdll exports this function; the one in Windows does not.
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// ---- the progress window ----

const wchar_t* const ProgressClassName = L"kavroltProgress";
constexpr int CancelId = 2;  // IDCANCEL: Escape presses it too
constexpr int WidthDip = 420;
constexpr int HeightDip = 132;

struct ProgressRecord {
    HWND what = nullptr;
    HWND bar = nullptr;
    HWND figures = nullptr;
    HWND cancel = nullptr;
    HFONT font = nullptr;
    bool cancelled = false;
};
// A map keeps its elements in place, so OpenProgressWindow's reference to a record survives other
// insertions.
std::map<HWND, ProgressRecord> progressWindows;

LRESULT CALLBACK ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) == CancelId) {
                auto found = progressWindows.find(hwnd);
                if (found != progressWindows.end()) {
                    found->second.cancelled = true;
                    // The greyed button shows that the request was taken; the flag stays set until
                    // the window is closed.
                    EnableWindow(found->second.cancel, FALSE);
                }
            }
            return 0;
        case WM_CLOSE:
            // The close box counts as Cancel. The window itself stays up until CloseProgressWindow
            // destroys it.
            SendMessageW(hwnd, WM_COMMAND, CancelId, 0);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

void RegisterProgressClass() {
    static bool registered = false;
    // The class is registered once per process; after a failure the flag is still false, so the
    // next call tries again.
    if (registered) return;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = ProgressProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // A system colour stands in for a class brush as its index plus one.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = ProgressClassName;
    if (!RegisterClassExW(&windowClass))
        RaiseError(InternalError, L"Internal error: the progress window class cannot be registered");
    registered = true;
}

// Turns a length meant for 96 dpi into pixels, rounded to the nearest: 420 at 144 dpi gives 630.
int Scaled(int dip, int dpi) { return MulDiv(dip, dpi, 96); }

}  // namespace

namespace {

// The tick of the task under way. It runs from a thread timer, so that it goes
// on inside any modal loop too (a question box, a nested wait); a tick that
// waits itself is not entered again meanwhile.
const std::function<void()>* runningTick = nullptr;
bool inTick = false;

void CALLBACK TickTimer(HWND, UINT, UINT_PTR, DWORD) {
    if (!runningTick || inTick) return;
    inTick = true;
    RunReportingUncaughtErrors(*runningTick);
    inTick = false;
}

}  // namespace

void RunOffWindowThread(const std::function<void()>& task, const std::function<void()>& tick,
                        std::uint32_t tickMilliseconds) {
    Job job{&task, nullptr};
    HANDLE thread = CreateThread(nullptr, 0, RunJob, &job, 0, nullptr);
    if (!thread) RaiseError(InternalError, L"Internal error: a thread cannot be started");
    const std::function<void()>* outerTick = runningTick;
    runningTick = tick ? &tick : nullptr;
    const UINT_PTR timer = tick ? SetTimer(nullptr, 0, tickMilliseconds, TickTimer) : 0;
    bool quit = false;
    WPARAM quitCode = 0;
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT);
        if (woke != WAIT_OBJECT_0 + 1) break;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // The window closed meanwhile: the event loop ends once the task has.
            if (message.message == WM_QUIT) {
                quit = true;
                quitCode = message.wParam;
                continue;
            }
            win32::DispatchWindowMessage(message);
        }
    }
    if (timer) KillTimer(nullptr, timer);
    runningTick = outerTick;
    CloseHandle(thread);
    if (quit) PostQuitMessage(static_cast<int>(quitCode));
    if (job.error) std::rethrow_exception(job.error);
}

bool ShellShowsCopyProgress() { return !UnderWine(); }

bool HasDisplay() {
    if (!UnderWine()) return true;
    // Wine hands the Unix environment on: without an X display it draws nothing.
    wchar_t display[2] = {};
    // A value too long for the buffer returns the size it needs, so whatever is not empty gives
    // more than 0; an unset or empty variable gives 0.
    return GetEnvironmentVariableW(L"DISPLAY", display, 2) > 0;
}

ProgressHandle OpenProgressWindow(WindowHandle owner, const std::wstring& caption, const std::wstring& what) {
    RegisterProgressClass();
    HWND ownerWindow = reinterpret_cast<HWND>(owner);
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    RECT frame{0, 0, Scaled(WidthDip, dpi), Scaled(HeightDip, dpi)};
    // The sizes so far are for the client area. This grows the rectangle by the frame and caption,
    // which makes left and top negative, so width and height are taken as differences.
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    RECT around{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (ownerWindow && IsWindowVisible(ownerWindow)) GetWindowRect(ownerWindow, &around);
    // Centres over a visible owner, otherwise on the primary screen: an owner from 100 to 1100 and
    // a width of 440 give 100 + (1000 - 440) / 2 = 380.
    const int left = around.left + (around.right - around.left - width) / 2;
    const int top = around.top + (around.bottom - around.top - height) / 2;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HWND hwnd = CreateWindowExW(exStyle, ProgressClassName, caption.c_str(), style, left, top, width, height,
                                ownerWindow, nullptr, instance, nullptr);
    if (!hwnd) RaiseError(InternalError, L"Internal error: the progress window cannot be created");
    // ProgressProc finds the window through this entry; a command that came before it would be
    // ignored.
    ProgressRecord& record = progressWindows[hwnd];
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        record.font = CreateFontIndirectW(&metrics.lfMessageFont);
    // Positions and sizes are given for 96 dpi and scaled here. Without a font the control keeps
    // its default one.
    const auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD childStyle, int x, int y, int w, int h,
                           int id) {
        HWND control = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | childStyle, Scaled(x, dpi), Scaled(y, dpi),
                                       Scaled(w, dpi), Scaled(h, dpi), hwnd,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        if (control && record.font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(record.font), FALSE);
        return control;
    };
    // SS_NOPREFIX shows an ampersand in a name as it is, instead of underlining the next letter.
    record.what = child(L"STATIC", what.c_str(), SS_LEFT | SS_PATHELLIPSIS | SS_NOPREFIX, 12, 12, 396, 18, 101);
    record.bar = child(PROGRESS_CLASSW, L"", 0, 12, 36, 396, 18, 102);
    record.figures = child(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 12, 62, 396, 18, 103);
    record.cancel = child(L"BUTTON", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 320, 94, 88, 26, CancelId);
    // The bar counts in thousandths, matching the permille that UpdateProgressWindow passes on.
    SendMessageW(record.bar, PBM_SETRANGE32, 0, 1000);
    win32::TakeDialogKeys(hwnd, true);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
    SetFocus(record.cancel);
    return reinterpret_cast<ProgressHandle>(hwnd);
}

void UpdateProgressWindow(ProgressHandle progress, int permille, const std::wstring& figures) {
    auto found = progressWindows.find(reinterpret_cast<HWND>(progress));
    if (found == progressWindows.end()) return;
    SendMessageW(found->second.bar, PBM_SETPOS, static_cast<WPARAM>(permille), 0);
    SetWindowTextW(found->second.figures, figures.c_str());
}

bool ProgressCancelled(ProgressHandle progress) {
    auto found = progressWindows.find(reinterpret_cast<HWND>(progress));
    return found != progressWindows.end() && found->second.cancelled;
}

void CloseProgressWindow(ProgressHandle progress) {
    HWND hwnd = reinterpret_cast<HWND>(progress);
    auto found = progressWindows.find(hwnd);
    if (found == progressWindows.end()) return;
    // The font is copied out before its record goes, and deleted only after the window, whose
    // controls still use it.
    HFONT font = found->second.font;
    progressWindows.erase(found);
    win32::TakeDialogKeys(hwnd, false);
    DestroyWindow(hwnd);
    if (font) DeleteObject(font);
}

}  // namespace platform
