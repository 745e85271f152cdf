/*
 * Finds message boxes by the shape of their child windows, reads them into JSON and answers them
 * by button text. Wait polls the top-level dialogs until one passes IsMessageBox; its handle can
 * then go to Read or Press. The functions keep no state between calls and look at the child
 * windows afresh each time, so a handle is of use only while its box is open.
 */
#include "boxes.h"

#include <vector>

#include "icons.h"
#include "wininfo.h"

namespace boxes {

namespace {

// Direct children only, in Z order, which decides what Read takes as the first text and the first
// icon.
std::vector<HWND> Children(HWND hwnd) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    return children;
}

// Looks at the style bits alone. The caller must rule out buttons first, since the same bits mean
// something else there: SS_ICON and BS_AUTOCHECKBOX are both 3.
bool IsIconStatic(HWND child) { return (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON; }

// A box that is merely hidden counts as gone. The unsigned subtraction of tick counts stays right
// when GetTickCount wraps round to 0.
bool WaitGone(HWND hwnd, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (IsWindow(hwnd) && IsWindowVisible(hwnd)) {
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(20);
    }
    return true;
}

}  // namespace

// A dialog made only of static texts, icons and push buttons: the open-file and
// folder dialogs, also of class #32770, have lists and edit fields.
bool IsMessageBox(HWND hwnd) {
    if (windows::ClassName(hwnd) != L"#32770") return false;
    bool hasButton = false;
    for (HWND child : Children(hwnd)) {
        const std::wstring cls = windows::ClassName(child);
        if (_wcsicmp(cls.c_str(), L"Button") == 0)
            hasButton = true;
        else if (_wcsicmp(cls.c_str(), L"Static") != 0)
            return false;
    }
    return hasButton;
}

json::Value Read(HWND hwnd) {
    json::Value box = windows::Summary(hwnd);
    json::Value buttons = json::Value::Array();
    // Starts as null and stays so when the box has no icon control.
    json::Value icon;
    bool haveText = false;
    for (HWND child : Children(hwnd)) {
        const std::wstring cls = windows::ClassName(child);
        if (_wcsicmp(cls.c_str(), L"Button") == 0) {
            // Hidden buttons are left out, as in Press, so the list holds only what can be
            // pressed.
            if (!IsWindowVisible(child)) continue;
            json::Value button = json::Value::Object();
            button.Set("text", windows::WithoutAccessMarks(windows::Text(child)));
            button.Set("id", static_cast<long>(GetDlgCtrlID(child)));
            button.Set("hwnd", windows::ToJson(child));
            button.Set("default", (GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
            buttons.Push(button);
        } else if (IsIconStatic(child)) {
            if (icon.IsNull()) icon = icons::Identify(child);
        } else if (!haveText) {
            box.Set("text", windows::Text(child));
            haveText = true;
        }
    }
    if (!haveText) box.Set("text", L"");
    box.Set("buttons", buttons);
    box.Set("icon", icon);
    return box;
}

// Looks once before checking the time, so a time-out of 0 still finds a box that is already there.
HWND Wait(DWORD pid, DWORD timeoutMs) {
    windows::Filter filter;
    filter.byClass = true;
    filter.className = L"#32770";
    filter.pid = pid;
    const DWORD start = GetTickCount();
    for (;;) {
        for (HWND hwnd : windows::FindTopLevel(filter))
            if (IsMessageBox(hwnd)) return hwnd;
        if (GetTickCount() - start >= timeoutMs) return nullptr;
        Sleep(20);
    }
}

// The text must match exactly, including case, once the access marks are removed. error is set
// only when the result is false.
bool Press(HWND box, const std::wstring& button, DWORD timeoutMs, std::wstring& error) {
    HWND target = nullptr;
    for (HWND child : Children(box)) {
        if (_wcsicmp(windows::ClassName(child).c_str(), L"Button") == 0 && IsWindowVisible(child) &&
            windows::WithoutAccessMarks(windows::Text(child)) == button) {
            target = child;
            break;
        }
    }
    if (!target) {
        error = L"the box has no button '" + button + L"'";
        return false;
    }
    // Posted, not sent: the program's answer to the press may be another modal
    // box, and a sent message would wait for that one to close.
    const int id = GetDlgCtrlID(target);
    // The same message a clicked button sends its parent: id in the low word, BN_CLICKED in the
    // high word, the button's handle in lParam.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(target));
    if (WaitGone(box, timeoutMs)) return true;
    error = L"the box did not close";
    return false;
}

}  // namespace boxes
