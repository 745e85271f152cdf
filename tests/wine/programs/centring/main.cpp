// centring: opens the program's own open-file dialog (BrowseForFiles) over an
// owner window placed where the test says, cancels it as soon as it is active,
// and prints as JSON where the centring hook put it:
//   centring owner|screen <left> <top> <width> <height>
// A second window shown afterwards must stay where it was created: the hook
// acts once. A hook of the program's own, installed before the dialog's, must
// still see the dialog's activation: the centring hook passes it on.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "src/modBrowse4Files.h"

namespace {

HHOOK observer = nullptr;
HHOOK earlier = nullptr;
bool chained = false;
bool moved = false;
bool activated = false;
RECT atActivation{};
POINT requested{};
UINT requestedFlags = 0;
RECT placed{};

bool IsDialog(HWND hwnd) {
    wchar_t name[16] = L"";
    GetClassNameW(hwnd, name, 16);
    return std::wcscmp(name, L"#32770") == 0;
}

// Watches the dialog's messages: the centring hook's move arrives as
// WM_WINDOWPOSCHANGING while the dialog still has its size at activation.
LRESULT CALLBACK Observe(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (IsDialog(message->hwnd)) {
            if (message->message == WM_WINDOWPOSCHANGING && !moved && !activated) {
                const auto* pos = reinterpret_cast<const WINDOWPOS*>(message->lParam);
                if (!(pos->flags & SWP_NOMOVE)) {
                    GetWindowRect(message->hwnd, &atActivation);
                    requested = {pos->x, pos->y};
                    requestedFlags = pos->flags;
                    moved = true;
                }
            } else if (message->message == WM_ACTIVATE && LOWORD(message->wParam) != WA_INACTIVE && !activated) {
                GetWindowRect(message->hwnd, &placed);
                activated = true;
                PostMessageW(message->hwnd, WM_COMMAND, IDCANCEL, 0);
            }
        }
    }
    return CallNextHookEx(observer, code, wParam, lParam);
}

LRESULT CALLBACK EarlierCbtHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && IsDialog(reinterpret_cast<HWND>(wParam))) chained = true;
    return CallNextHookEx(earlier, code, wParam, lParam);
}

HWND PlainWindow(const wchar_t* caption, int left, int top, int width, int height) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"centringOwner";
        RegisterClassW(&windowClass);
        registered = true;
    }
    HWND hwnd = CreateWindowExW(0, L"centringOwner", caption, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, left, top, width,
                                height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
    return hwnd;
}

void Pump(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < milliseconds) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        Sleep(10);
    }
}

std::string Json(const RECT& r) {
    return "[" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + "]";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: centring owner|screen left top width height\n");
        return 2;
    }
    const bool onOwner = std::wcscmp(argv[1], L"owner") == 0;
    HWND owner = PlainWindow(L"owner", _wtoi(argv[2]), _wtoi(argv[3]), _wtoi(argv[4]), _wtoi(argv[5]));
    Pump(200);
    RECT ownerRect{};
    GetWindowRect(owner, &ownerRect);

    using namespace std::string_literals;
    modBrowse4Files::OpenDialog.lpstrFilter = L"ISO Files (*.iso)\0*.iso\0All Files (*.*)\0*.*\0\0"s;
    modBrowse4Files::OpenDialog.lpstrTitle = L"(compressed or uncompressed)";
    modBrowse4Files::OpenDialog.lpstrInitialDir = L"C:\\";
    observer = SetWindowsHookExW(WH_CALLWNDPROC, Observe, nullptr, GetCurrentThreadId());
    earlier = SetWindowsHookExW(WH_CBT, EarlierCbtHook, nullptr, GetCurrentThreadId());
    const auto selection = modBrowse4Files::BrowseForFiles(reinterpret_cast<platform::WindowHandle>(owner), onOwner);
    UnhookWindowsHookEx(earlier);
    UnhookWindowsHookEx(observer);

    // The next window to become active keeps its place.
    HWND next = PlainWindow(L"next", 300, 200, 200, 100);
    SetForegroundWindow(next);
    Pump(300);
    RECT nextRect{};
    GetWindowRect(next, &nextRect);

    std::printf(
        "{\"owner\": %s, \"moved\": %s, \"at_activation\": %s, \"requested\": [%ld, %ld], \"flags\": %u, "
        "\"placed\": %s, \"cancelled\": %s, \"next\": %s, \"screen\": [%d, %d], \"chained\": %s}\n",
        Json(ownerRect).c_str(), moved ? "true" : "false", Json(atActivation).c_str(), requested.x, requested.y,
        requestedFlags, Json(placed).c_str(), selection.Cancelled ? "true" : "false", Json(nextRect).c_str(),
        GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), chained ? "true" : "false");
    std::fflush(stdout);
    DestroyWindow(next);
    DestroyWindow(owner);
    return 0;
}
