#include "platform/window.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <cwchar>
#include <map>
#include <new>
#include <set>
#include <string>

#include "platform/error.h"
#include "platform/win32/dispatch.h"

namespace platform {

namespace {

const wchar_t* const MainClassName = L"kavroltMain";
constexpr int ProgramIconId = 1;
constexpr int FirstControlId = 100;  // clear of IDOK and IDCANCEL, which Enter and Escape send
// Room for the drop-down list below a combo's field: about ten items.
constexpr int ComboListTwips = 2700;

struct WindowRecord {
    WindowEvents events;
    HFONT font = nullptr;  // owned, deleted with the window
    // The control that gets the focus when the window is next activated; null until one has been
    // remembered.
    HWND lastFocus = nullptr;
    // Set before the unload event runs, so that a second close from inside that event does
    // nothing.
    bool closing = false;
    int nextControlId = FirstControlId;
};

// References to a map's records stay valid while other windows are added, but not once their own
// record is erased.
std::map<HWND, WindowRecord> windows;
std::map<HWND, std::function<void()>> controlEvents;

// No C++ exception may cross the system's frames back into the window procedure's caller.
void RunGuarded(const std::function<void()>& handler) {
    if (handler) RunReportingUncaughtErrors(handler);
}

struct Dpi {
    int x;
    int y;
};

Dpi ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const Dpi dpi{GetDeviceCaps(screen, LOGPIXELSX), GetDeviceCaps(screen, LOGPIXELSY)};
    ReleaseDC(nullptr, screen);
    return dpi;
}

// An inch has 1440 twips: 1500 twips at 96 dots per inch are 1500 * 96 / 1440 = 100 pixels. MulDiv
// rounds to the nearest pixel and works with a 64-bit product.
int TwipsToPixels(int twips, int dotsPerInch) { return MulDiv(twips, dotsPerInch, 1440); }

// Makes a new font from the system's message-box settings, which the caller has to delete. On
// null, AddControl sends no font and the controls keep their default one.
HFONT CreateMessageFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return nullptr;
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

// A close asked for by the user or the system may be refused; the program's own may not.
void CloseWindowOnce(HWND hwnd, bool asked = false) {
    auto found = windows.find(hwnd);
    if (found == windows.end() || found->second.closing) return;
    if (asked && found->second.events.onQueryClose) {
        // Starts as true, so a handler that ends without an answer does not hold the window open.
        bool allowed = true;
        RunGuarded([&] { allowed = found->second.events.onQueryClose(); });
        // The handler may itself have closed the window, which erases the record and leaves the
        // old iterator dangling, so the lookup is repeated.
        found = windows.find(hwnd);
        if (!allowed || found == windows.end() || found->second.closing) return;
    }
    found->second.closing = true;
    RunGuarded(found->second.events.onUnload);
    // Sends WM_DESTROY before it returns, so the record is gone afterwards.
    DestroyWindow(hwnd);
}

void RememberFocus(HWND hwnd) {
    HWND focus = GetFocus();
    // Focus outside this window's children is ignored, and the control remembered earlier stays.
    if (focus && IsChild(hwnd, focus)) windows[hwnd].lastFocus = focus;
}

void RestoreFocus(HWND hwnd) {
    HWND target = windows[hwnd].lastFocus;
    // The remembered control may have been destroyed or disabled meanwhile; the first control in
    // the tab order then takes its place.
    if (!target || !IsWindow(target) || !IsWindowEnabled(target)) target = GetNextDlgTabItem(hwnd, nullptr, FALSE);
    if (target) SetFocus(target);
}

LRESULT CALLBACK MainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND: {
            const UINT code = HIWORD(wParam);
            HWND control = reinterpret_cast<HWND>(lParam);
            if (control && (code == BN_CLICKED || code == EN_CHANGE)) {
                auto found = controlEvents.find(control);
                if (found != controlEvents.end()) {
                    const std::function<void()> handler = found->second;  // a handler may destroy the window
                    RunGuarded(handler);
                }
            }
            return 0;
        }
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE)
                RememberFocus(hwnd);
            else
                RestoreFocus(hwnd);
            return 0;
        case DM_GETDEFID: {
            // Enter presses the focused push button, as in a dialog; elsewhere
            // nothing, as the window has no default button.
            HWND focus = GetFocus();
            const bool button =
                focus && IsChild(hwnd, focus) && IsWindowEnabled(focus) &&
                (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & (DLGC_UNDEFPUSHBUTTON | DLGC_DEFPUSHBUTTON));
            return button ? MAKELRESULT(GetDlgCtrlID(focus), DC_HASDEFID) : 0;
        }
        case WM_CLOSE:
            CloseWindowOnce(hwnd, true);
            return 0;
        case WM_DESTROY: {
            auto found = windows.find(hwnd);
            if (found != windows.end()) {
                if (found->second.font) DeleteObject(found->second.font);
                windows.erase(found);
            }
            if (windows.empty()) PostQuitMessage(0);
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

void RegisterMainClass() {
    // A class name can be registered only once per process. The flag is set after success, so a
    // failed attempt is tried again by the next window.
    static bool registered = false;
    if (registered) return;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(ProgramIconId), IMAGE_ICON,
                                                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    windowClass.hIconSm =
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(ProgramIconId), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // The system expects a colour index plus one here, which keeps index 0 distinct from a null
    // brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = MainClassName;
    if (!RegisterClassExW(&windowClass))
        RaiseError(InternalError, L"Internal error: the window class cannot be registered");
    registered = true;
}

HWND ToHwnd(std::uintptr_t handle) { return reinterpret_cast<HWND>(handle); }

// The field of a drop-down combo is sized by its item height; the window's
// own height also covers the list. Systems differ in how the item height they
// take maps to the field, so it is set, measured and set again.
int ShownHeight(HWND window) {
    RECT shown{};
    GetWindowRect(window, &shown);
    return shown.bottom - shown.top;
}

// Brings the closed combo to fieldHeight pixels by correcting the item height by the measured
// error. With 21 wanted, 24 shown and an item height of 18, the difference is -3 and 15 is set;
// the next round measures the result. Three rounds at most, so a system that never hits the exact
// height cannot keep it looping.
void SizeComboField(HWND combo, int fieldHeight) {
    // Index -1 addresses the field itself instead of the items in the list.
    const LRESULT current = SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
    if (current == CB_ERR) return;
    int itemHeight = static_cast<int>(current);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int difference = fieldHeight - ShownHeight(combo);
        // An item height of zero or less is never sent; the combo then keeps its last size.
        if (difference == 0 || itemHeight + difference <= 0) return;
        itemHeight += difference;
        SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), itemHeight);
    }
}

struct NearSearch {
    HWND self;
    int x, y, within;
    bool found;
};

BOOL CALLBACK VisitForNear(HWND hwnd, LPARAM parameter) {
    NearSearch& search = *reinterpret_cast<NearSearch*>(parameter);
    if (hwnd == search.self || !IsWindowVisible(hwnd)) return TRUE;
    wchar_t name[32] = {};
    GetClassNameW(hwnd, name, 32);
    if (wcscmp(name, MainClassName) != 0) return TRUE;
    RECT shown{};
    GetWindowRect(hwnd, &shown);
    if (abs(shown.left - search.x) < search.within && abs(shown.top - search.y) < search.within) {
        search.found = true;
        return FALSE;
    }
    return TRUE;
}

// Whether a shown window of the program's (this or another kavrolt) other
// than self stands with its top left corner near (x, y).
bool OtherMainWindowNear(HWND self, int x, int y, int within) {
    NearSearch search{self, x, y, within, false};
    EnumWindows(VisitForNear, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Two windows on the very same spot look like one: a new window steps down
// and right past the others, by a caption's height, back to the work area's
// top left corner where it would leave the work area.
void Cascade(HWND hwnd) {
    RECT place{};
    GetWindowRect(hwnd, &place);
    const int width = place.right - place.left;
    const int height = place.bottom - place.top;
    RECT work{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
        work = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    const int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
    int x = place.left;
    int y = place.top;
    bool moved = false;
    for (int tries = 0; tries < 32 && OtherMainWindowNear(hwnd, x, y, step / 2 + 1); ++tries) {
        x += step;
        y += step;
        if (x + width > work.right || y + height > work.bottom) {
            x = work.left;
            y = work.top;
        }
        moved = true;
    }
    if (moved) SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

WindowHandle CreateTopLevelWindow(const std::wstring& caption, int clientWidthTwips, int clientHeightTwips,
                                  WindowEvents events) {
    RegisterMainClass();
    const Dpi dpi = ScreenDpi();
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_CONTROLPARENT;
    RECT frame{0, 0, TwipsToPixels(clientWidthTwips, dpi.x), TwipsToPixels(clientHeightTwips, dpi.y)};
    // Grows the client rectangle by border and caption. Its left and top turn negative, which is
    // why the width below is right minus left.
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    HWND hwnd = CreateWindowExW(exStyle, MainClassName, caption.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) RaiseError(InternalError, L"Internal error: the window cannot be created");
    // The record is made only now, so messages sent during creation find none; the window
    // procedure's lookups allow for that.
    WindowRecord& record = windows[hwnd];
    record.events = std::move(events);
    record.font = CreateMessageFont();
    return reinterpret_cast<WindowHandle>(hwnd);
}

ControlHandle AddControl(WindowHandle window, const ControlSpec& layout, std::function<void()> onEvent) {
    HWND parent = ToHwnd(window);
    // Throws std::out_of_range for a window that has no record, before a control is made.
    WindowRecord& record = windows.at(parent);
    const Dpi dpi = ScreenDpi();
    const int left = TwipsToPixels(layout.place.left, dpi.x);
    const int top = TwipsToPixels(layout.place.top, dpi.y);
    const int width = TwipsToPixels(layout.place.width, dpi.x);
    const int height = TwipsToPixels(layout.place.height, dpi.y);

    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    DWORD exStyle = 0;
    const wchar_t* className = L"BUTTON";
    int createHeight = height;
    switch (layout.kind) {
        case ControlKind::PushButton:
            style |= BS_PUSHBUTTON;
            break;
        case ControlKind::TextBox:
            className = L"EDIT";
            style |= ES_AUTOHSCROLL;
            exStyle |= WS_EX_CLIENTEDGE;
            break;
        case ControlKind::DropDownCombo:
            className = L"COMBOBOX";
            style |= CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL;
            // A combo's creation height includes its open list: at 96 dots per inch, 2700 twips
            // add 180 pixels.
            createHeight = height + TwipsToPixels(ComboListTwips, dpi.y);
            break;
    }
    if (!layout.enabled) style |= WS_DISABLED;
    // For a child window the menu argument of CreateWindowExW carries this id.
    const int id = record.nextControlId++;
    HWND control = CreateWindowExW(exStyle, className, L"", style, left, top, width, createHeight, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                                   nullptr);
    if (!control) RaiseError(InternalError, L"Internal error: a control cannot be created");
    if (record.font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(record.font), FALSE);
    if (layout.kind == ControlKind::DropDownCombo) {
        for (const std::wstring& item : layout.items)
            SendMessageW(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
        // Comes after the font, because WM_SETFONT makes the combo work out its item height anew.
        SizeComboField(control, height);
    }
    // Set before the handler is stored, so the starting text does not fire a text box's change
    // event.
    SetWindowTextW(control, layout.text.c_str());
    if (onEvent && layout.kind != ControlKind::DropDownCombo) controlEvents[control] = std::move(onEvent);
    return reinterpret_cast<ControlHandle>(control);
}

bool WindowExists(WindowHandle window) { return window != 0 && windows.count(ToHwnd(window)) != 0; }

void ShowTopLevelWindow(WindowHandle window) {
    HWND hwnd = ToHwnd(window);
    if (!IsWindowVisible(hwnd)) Cascade(hwnd);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
    SetForegroundWindow(hwnd);
    RestoreFocus(hwnd);
}

void UnloadTopLevelWindow(WindowHandle window) { CloseWindowOnce(ToHwnd(window)); }

void SetWindowCaption(WindowHandle window, const std::wstring& caption) {
    SetWindowTextW(ToHwnd(window), caption.c_str());
}

void EnableControl(ControlHandle control, bool enabled) {
    HWND hwnd = ToHwnd(control);
    // A control that loses its enabled state while focused hands the focus on,
    // so the keyboard keeps working.
    if (!enabled && GetFocus() == hwnd) {
        HWND parent = GetParent(hwnd);
        // Disabling does not move the focus, and a disabled control receives no keys, hence the
        // explicit step to the next one.
        EnableWindow(hwnd, FALSE);
        HWND next = GetNextDlgTabItem(parent, hwnd, FALSE);
        // The search can come back to the same control when no other is available; the window
        // itself then takes the focus.
        SetFocus(next && next != hwnd ? next : parent);
        return;
    }
    EnableWindow(hwnd, enabled ? TRUE : FALSE);
}

bool ControlEnabled(ControlHandle control) { return IsWindowEnabled(ToHwnd(control)) != FALSE; }

std::wstring ControlText(ControlHandle control) {
    HWND hwnd = ToHwnd(control);
    const int length = GetWindowTextLengthW(hwnd);
    // One character more than the length, for the NUL that GetWindowTextW writes.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(hwnd, text.data(), length + 1);
    // The measured length may be larger than the real text, so the count actually copied decides;
    // zero gives an empty string.
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return text;
}

void FocusControl(ControlHandle control) {
    HWND hwnd = ToHwnd(control);
    HWND parent = GetParent(hwnd);
    // Before the window is shown the request is dropped, not remembered.
    if (!IsWindowEnabled(hwnd) || !IsWindowVisible(parent)) return;
    // While another window is active the focus comes back with the activation.
    if (GetActiveWindow() == parent)
        SetFocus(hwnd);
    else
        windows[parent].lastFocus = hwnd;
}

void SetControlText(ControlHandle control, const std::wstring& text) { SetWindowTextW(ToHwnd(control), text.c_str()); }

void RunEventLoop() {
    // If no window was ever made, nothing would post the quit message and the loop would wait
    // forever. GetMessageW returns 0 for that message and -1 on failure; both end the loop.
    if (windows.empty()) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) win32::DispatchWindowMessage(message);
}

}  // namespace platform

namespace {
// Further top-level windows that want Tab, arrow and access keys handled as in a dialog.
std::set<HWND> dialogKeyWindows;
}  // namespace

// The caller must withdraw a window itself: its destruction is not noticed here, and the system
// may give the same handle to a later window.
void win32::TakeDialogKeys(HWND window, bool take) {
    if (take)
        dialogKeyWindows.insert(window);
    else
        dialogKeyWindows.erase(window);
}

void win32::DispatchWindowMessage(MSG& message) {
    // Messages go to the focused control, so the search climbs to its top-level window. Thread
    // messages have no window and skip the dialog handling.
    HWND top = message.hwnd ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    // When IsDialogMessageW returns true it has already processed the message; dispatching it
    // again would deliver it twice.
    if (top && (platform::windows.count(top) || dialogKeyWindows.count(top)) && IsDialogMessageW(top, &message)) return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}
