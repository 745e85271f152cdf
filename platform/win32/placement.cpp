/*
 * Reads and sets window positions and gives the primary screen's size in pixels; a failed call
 * comes back as false.
 */
#include "platform/placement.h"

#include <windows.h>

namespace platform {

bool ReadWindowRect(WindowHandle window, WindowRect& rect) {
    RECT read{};
    // On failure the caller's rect keeps its old values. Right and bottom lie just outside the
    // window.
    if (!::GetWindowRect(reinterpret_cast<HWND>(window), &read)) return false;
    rect = {read.left, read.top, read.right, read.bottom};
    return true;
}

bool SetWindowPosition(WindowHandle window, WindowHandle insertAfter, std::int32_t x, std::int32_t y, std::int32_t cx,
                       std::int32_t cy, std::uint32_t flags) {
    return ::SetWindowPos(reinterpret_cast<HWND>(window), reinterpret_cast<HWND>(insertAfter), x, y, cx, cy, flags) !=
           FALSE;
}

ScreenSize PrimaryScreenSize() { return {::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)}; }

}  // namespace platform
