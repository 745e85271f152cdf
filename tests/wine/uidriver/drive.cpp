/*
 * Operates windows of other processes by posting messages to them, with two exceptions: SetText
 * sends and waits for a limited time, and Key can feed the system's input queue instead. Posted
 * calls return before the target has acted, so a caller that needs the effect must wait for it
 * separately. For the input queue the window must be in the foreground, which is why Key calls
 * Activate first.
 */
#include "drive.h"

#include "wininfo.h"

namespace drive {

namespace {

// Posted keys belong to the control with the focus. Without one the thread's active window is
// used, and failing that the given window itself.
HWND FocusOf(HWND hwnd) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    const DWORD thread = GetWindowThreadProcessId(hwnd, nullptr);
    if (GetGUIThreadInfo(thread, &info)) {
        if (info.hwndFocus) return info.hwndFocus;
        if (info.hwndActive) return info.hwndActive;
    }
    return hwnd;
}

// Builds the lParam of a key message: repeat count 1, scan code from bit 16, bit 29 for Alt held,
// bits 30 and 31 for a key that was down and is being released. With scan code 0x1C, a press gives
// 0x001C0001 and a release 0xC01C0001.
LPARAM KeyData(UINT vk, bool alt, bool up) {
    const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    LPARAM data = 1 | static_cast<LPARAM>(scan << 16);
    if (alt) data |= 1 << 29;
    if (up) data |= static_cast<LPARAM>(0xC0000000u);
    return data;
}

INPUT KeyInput(UINT vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = static_cast<WORD>(vk);
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

}  // namespace

// Posted: a click that opens a modal box must not block the driver.
void Click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

// The return value tells only that the window answered in time; its own answer in result is not
// looked at.
bool SetText(HWND hwnd, const std::wstring& text) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG,
                               windows::SendTimeoutMs, &result) != 0;
}

void Type(HWND hwnd, const std::wstring& text) {
    for (wchar_t c : text) PostMessageW(hwnd, WM_CHAR, c, 1);
}

// character is used on the posted path only; with real input the system derives it from the key.
// The input path needs at most four events: Alt down, key down, key up, Alt up.
void Key(HWND hwnd, UINT vk, wchar_t character, bool alt, bool viaInput) {
    if (viaInput) {
        Activate(hwnd);
        INPUT inputs[4];
        UINT n = 0;
        if (alt) inputs[n++] = KeyInput(VK_MENU, false);
        inputs[n++] = KeyInput(vk, false);
        inputs[n++] = KeyInput(vk, true);
        if (alt) inputs[n++] = KeyInput(VK_MENU, true);
        SendInput(n, inputs, sizeof(INPUT));
        return;
    }
    const HWND target = FocusOf(hwnd);
    if (alt) {
        PostMessageW(target, WM_SYSKEYDOWN, VK_MENU, KeyData(VK_MENU, true, false));
        PostMessageW(target, WM_SYSKEYDOWN, vk, KeyData(vk, true, false));
        if (character) PostMessageW(target, WM_SYSCHAR, character, KeyData(vk, true, false));
        PostMessageW(target, WM_SYSKEYUP, vk, KeyData(vk, true, true));
        // Alt itself is released last, as a plain WM_KEYUP without the Alt bit, because by then it
        // is no longer held.
        PostMessageW(target, WM_KEYUP, VK_MENU, KeyData(VK_MENU, false, true));
    } else {
        PostMessageW(target, WM_KEYDOWN, vk, KeyData(vk, false, false));
        if (character) PostMessageW(target, WM_CHAR, character, KeyData(vk, false, false));
        PostMessageW(target, WM_KEYUP, vk, KeyData(vk, false, true));
    }
}

void Close(HWND hwnd) { PostMessageW(hwnd, WM_CLOSE, 0, 0); }

// The foreground change may take effect late, so it is polled for up to a second. Success needs
// both the accepted request and the window really being in front.
bool Activate(HWND hwnd) {
    const bool done = SetForegroundWindow(hwnd) != FALSE;
    const DWORD start = GetTickCount();
    while (GetForegroundWindow() != hwnd && GetTickCount() - start < 1000) Sleep(10);
    return done && GetForegroundWindow() == hwnd;
}

}  // namespace drive
