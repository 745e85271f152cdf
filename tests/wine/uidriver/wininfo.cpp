/*
 * Looks up windows of other processes and describes them as JSON. A request becomes a Filter,
 * FindTopLevel runs it over the top-level windows, and Summary or the fuller Read turns a handle
 * into an object; Read adds the direct children, with extra state for buttons and combo boxes.
 * Texts and control states are asked for by messages with a time-out, so a window that does not
 * answer cannot block the caller for good. Handles travel as plain numbers in both directions.
 */
#include "wininfo.h"

namespace windows {

namespace {

json::Value RectJson(const RECT& r) {
    json::Value v = json::Value::Object();
    v.Set("left", r.left).Set("top", r.top).Set("right", r.right).Set("bottom", r.bottom);
    v.Set("width", r.right - r.left).Set("height", r.bottom - r.top);
    return v;
}

// The child's rectangle in the parent's client coordinates.
RECT RectInParent(HWND child, HWND parent) {
    RECT r{};
    GetWindowRect(child, &r);
    // The RECT is passed as two points, its corners, hence the count of 2.
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

json::Value ComboItems(HWND combo) {
    json::Value items = json::Value::Array();
    DWORD_PTR count = 0;
    if (!SendMessageTimeoutW(combo, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, SendTimeoutMs, &count)) return items;
    // CB_ERR is -1, which the second test turns into no items at all.
    for (LRESULT i = 0; i < static_cast<LRESULT>(count) && static_cast<int>(count) >= 0; ++i) {
        DWORD_PTR length = 0;
        SendMessageTimeoutW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0, SMTO_ABORTIFHUNG, SendTimeoutMs,
                            &length);
        if (static_cast<LONG_PTR>(length) < 0) length = 0;
        std::wstring text(length + 1, L'\0');
        DWORD_PTR copied = 0;
        SendMessageTimeoutW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&text[0]),
                            SMTO_ABORTIFHUNG, SendTimeoutMs, &copied);
        // An item that fails is kept as an empty string, so positions in the list still match the
        // index in "selected".
        text.resize(static_cast<LONG_PTR>(copied) < 0 ? 0 : copied);
        items.Push(text);
    }
    return items;
}

json::Value Child(HWND child, HWND parent) {
    const std::wstring cls = ClassName(child);
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    json::Value v = json::Value::Object();
    v.Set("hwnd", ToJson(child));
    v.Set("class", cls);
    v.Set("text", Text(child));
    v.Set("id", static_cast<long>(GetDlgCtrlID(child)));
    v.Set("rect", RectJson(RectInParent(child, parent)));
    // Going through DWORD keeps a style with the top bit set positive: 0x80000000 is written as
    // 2147483648.
    v.Set("style", static_cast<unsigned long>(static_cast<DWORD>(style)));
    v.Set("exstyle", static_cast<unsigned long>(static_cast<DWORD>(GetWindowLongW(child, GWL_EXSTYLE))));
    // This is the child's own style bit, not IsWindowVisible: a child of a hidden parent can still
    // read as visible.
    v.Set("visible", (style & WS_VISIBLE) != 0);
    v.Set("enabled", IsWindowEnabled(child) != FALSE);
    v.Set("tabstop", (style & WS_TABSTOP) != 0);
    if (_wcsicmp(cls.c_str(), L"Button") == 0) {
        const LONG type = style & BS_TYPEMASK;
        v.Set("default", type == BS_DEFPUSHBUTTON);
        DWORD_PTR state = 0;
        SendMessageTimeoutW(child, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, SendTimeoutMs, &state);
        v.Set("checked", state == BST_CHECKED);
    }
    if (_wcsicmp(cls.c_str(), L"ComboBox") == 0) {
        v.Set("items", ComboItems(child));
        DWORD_PTR selected = 0;
        SendMessageTimeoutW(child, CB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, SendTimeoutMs, &selected);
        // The signed cast turns CB_ERR, which means no selection, into -1.
        v.Set("selected", static_cast<long>(static_cast<LONG_PTR>(selected)));
    }
    return v;
}

struct FindState {
    const Filter* filter;
    DWORD self;
    std::vector<HWND> found;
};

// Returning TRUE keeps the enumeration going past windows that fail a test. The title is compared
// last because fetching it sends messages to the other process. Class and title must match
// exactly, case included.
BOOL CALLBACK CollectTopLevel(HWND hwnd, LPARAM lParam) {
    auto* state = reinterpret_cast<FindState*>(lParam);
    const Filter& f = *state->filter;
    const DWORD pid = ProcessId(hwnd);
    if (pid == state->self) return TRUE;
    if (f.pid && pid != f.pid) return TRUE;
    if (f.visibleOnly && !IsWindowVisible(hwnd)) return TRUE;
    if (f.byClass && ClassName(hwnd) != f.className) return TRUE;
    if (f.byTitle && Text(hwnd) != f.title) return TRUE;
    state->found.push_back(hwnd);
    return TRUE;
}

}  // namespace

// Sends the messages itself, since GetWindowTextW does not fetch the text of a control in another
// process.
std::wstring Text(HWND hwnd) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, SendTimeoutMs, &length)) {
        // A hung window: its caption is still known to the system.
        wchar_t buffer[512];
        const int n = GetWindowTextW(hwnd, buffer, 512);
        return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    }
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]), SMTO_ABORTIFHUNG,
                        SendTimeoutMs, &copied);
    // Drops the terminator, and cuts to length if the reported count is larger.
    text.resize(copied <= length ? copied : length);
    return text;
}

std::wstring ClassName(HWND hwnd) {
    wchar_t buffer[256];
    const int n = GetClassNameW(hwnd, buffer, 256);
    return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

DWORD ProcessId(HWND hwnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    return pid;
}

// Drops each ampersand and keeps the character after it as it is, so a doubled one leaves one and
// a last one vanishes: "Save && E&xit" gives "Save & Exit".
std::wstring WithoutAccessMarks(const std::wstring& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&' && i + 1 < text.size())
            ++i;
        else if (text[i] == L'&')
            continue;
        out += text[i];
    }
    return out;
}

// A value that is not a number gives a null handle.
HWND FromJson(const json::Value& value) { return reinterpret_cast<HWND>(static_cast<UINT_PTR>(value.AsNumber())); }

json::Value ToJson(HWND hwnd) { return json::Value(static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(hwnd))); }

Filter FilterFromRequest(const json::Value& request) {
    Filter f;
    // Has tells an absent title from an empty one: an empty string asks for windows without a
    // caption, while no title at all accepts any.
    if (request.Has("title")) {
        f.byTitle = true;
        f.title = request["title"].AsString();
    }
    if (request.Has("class")) {
        f.byClass = true;
        f.className = request["class"].AsString();
    }
    // 0, which a missing pid also gives, means any process.
    f.pid = static_cast<DWORD>(request["pid"].AsNumber());
    f.visibleOnly = request["visible_only"].AsBool(true);
    return f;
}

std::vector<HWND> FindTopLevel(const Filter& filter) {
    FindState state{&filter, GetCurrentProcessId(), {}};
    EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&state));
    return state.found;
}

json::Value Summary(HWND hwnd) {
    json::Value v = json::Value::Object();
    v.Set("hwnd", ToJson(hwnd));
    v.Set("pid", static_cast<unsigned long>(ProcessId(hwnd)));
    v.Set("title", Text(hwnd));
    v.Set("class", ClassName(hwnd));
    return v;
}

json::Value Read(HWND hwnd) {
    json::Value v = Summary(hwnd);
    RECT r{};
    GetWindowRect(hwnd, &r);
    v.Set("rect", RectJson(r));
    RECT client{};
    GetClientRect(hwnd, &client);
    v.Set("client_rect", RectJson(client));
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    // Child rectangles are relative to this point: with an origin of (108, 131), a child at left
    // 10, top 20 lies at (118, 151) on the screen.
    v.Set("client_origin", json::Value::Object().Set("x", origin.x).Set("y", origin.y));
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    v.Set("style", static_cast<unsigned long>(static_cast<DWORD>(style)));
    v.Set("exstyle", static_cast<unsigned long>(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE))));
    v.Set("visible", IsWindowVisible(hwnd) != FALSE);
    v.Set("enabled", IsWindowEnabled(hwnd) != FALSE);
    v.Set("owner", ToJson(GetWindow(hwnd, GW_OWNER)));
    v.Set("foreground", GetForegroundWindow() == hwnd);
    json::Value children = json::Value::Array();
    for (HWND child = GetWindow(hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        children.Push(Child(child, hwnd));
    v.Set("children", children);
    return v;
}

}  // namespace windows
