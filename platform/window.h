#pragma once
// The windowing toolkit the main window is built from.
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

using WindowHandle = std::uintptr_t;

struct WindowEvents {
    std::function<void()> onUnload;
};

// A top-level window with a fixed border, created hidden.
WindowHandle CreateTopLevelWindow(const std::wstring& caption, int clientWidthTwips,
                                  int clientHeightTwips, WindowEvents events);
void ShowTopLevelWindow(WindowHandle window);

// Runs until the last top-level window has closed.
void RunEventLoop();

}  // namespace platform
