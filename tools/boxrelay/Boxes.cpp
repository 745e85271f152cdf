/*
 * Finds the message boxes of a process and turns a box into plain data. MessageBoxesOf hands a
 * Search through EnumWindows to Visit, which collects the visible windows whose class and children
 * fit. Read then takes the title from such a window and the text and buttons from its direct
 * children.
 */
#include "tools/boxrelay/Boxes.h"

#include <string>

namespace boxrelay {

namespace {

std::wstring ClassName(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

std::wstring Text(HWND hwnd) {
    const int length = GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(hwnd, text.data(), length + 1);
    // The text can change between the two calls, so the length really copied counts; this also
    // cuts off the terminating null.
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return text;
}

// "&Yes" gives "Yes" and "&&" gives "&"; a mark at the very end is kept.
std::wstring WithoutAccessMarks(const std::wstring& text) {
    std::wstring plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&' && i + 1 < text.size()) ++i;
        plain += text[i];
    }
    return plain;
}

std::vector<HWND> Children(HWND hwnd) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    return children;
}

bool IsButton(HWND hwnd) { return _wcsicmp(ClassName(hwnd).c_str(), L"Button") == 0; }
bool IsStatic(HWND hwnd) { return _wcsicmp(ClassName(hwnd).c_str(), L"Static") == 0; }
bool IsIcon(HWND hwnd) { return (GetWindowLongW(hwnd, GWL_STYLE) & SS_TYPEMASK) == SS_ICON; }

// A single child of another class rules the dialog out, and so does having no button yet.
bool IsMessageBox(HWND hwnd) {
    if (ClassName(hwnd) != L"#32770") return false;
    bool hasButton = false;
    for (HWND child : Children(hwnd)) {
        if (IsButton(child))
            hasButton = true;
        else if (!IsStatic(child))
            return false;
    }
    return hasButton;
}

struct Search {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK Visit(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == search->pid && IsWindowVisible(hwnd) && IsMessageBox(hwnd)) search->found.push_back(hwnd);
    // TRUE keeps the enumeration going, as a process may show several boxes.
    return TRUE;
}

}  // namespace

std::vector<HWND> MessageBoxesOf(DWORD pid) {
    Search search{pid, {}};
    EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

Box Read(HWND hwnd) {
    Box box;
    box.title = Text(hwnd);
    bool haveText = false;
    for (HWND child : Children(hwnd)) {
        if (IsButton(child)) {
            // A hidden button is left out, and it is not taken for the box's text either.
            if (IsWindowVisible(child))
                box.buttons.push_back(Button{GetDlgCtrlID(child), WithoutAccessMarks(Text(child))});
        } else if (!IsIcon(child) && !haveText) {
            box.text = Text(child);
            haveText = true;
        }
    }
    return box;
}

}  // namespace boxrelay
