#include "platform/window.h"

#include <windows.h>

#include <map>

namespace platform {

namespace {

const wchar_t* const MainClassName = L"kavroltMain";
std::map<HWND, WindowEvents> eventsByWindow;

int TwipsToPixels(int twips, int dotsPerInch) { return MulDiv(twips, dotsPerInch, 1440); }

LRESULT CALLBACK MainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE: {
            auto found = eventsByWindow.find(hwnd);
            if (found != eventsByWindow.end() && found->second.onUnload) found->second.onUnload();
            DestroyWindow(hwnd);
            return 0;
        }
        case WM_DESTROY:
            eventsByWindow.erase(hwnd);
            if (eventsByWindow.empty()) PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

void RegisterMainClass() {
    static bool registered = false;
    if (registered) return;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = MainClassName;
    RegisterClassExW(&windowClass);
    registered = true;
}

}  // namespace

WindowHandle CreateTopLevelWindow(const std::wstring& caption, int clientWidthTwips, int clientHeightTwips,
                                  WindowEvents events) {
    RegisterMainClass();
    HDC screen = GetDC(nullptr);
    const int dpiX = GetDeviceCaps(screen, LOGPIXELSX);
    const int dpiY = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);

    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT frame{0, 0, TwipsToPixels(clientWidthTwips, dpiX), TwipsToPixels(clientHeightTwips, dpiY)};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    HWND hwnd = CreateWindowExW(0, MainClassName, caption.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    eventsByWindow[hwnd] = std::move(events);
    return reinterpret_cast<WindowHandle>(hwnd);
}

void ShowTopLevelWindow(WindowHandle window) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
}

void RunEventLoop() {
    if (eventsByWindow.empty()) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageW(GetActiveWindow(), &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

}  // namespace platform
