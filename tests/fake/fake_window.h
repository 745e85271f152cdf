#pragma once
// The fake toolkit: windows and controls in memory, driven by the tests.
#include <functional>
#include <string>
#include <vector>

#include "platform/window.h"

namespace fake {

struct FakeControl {
    platform::WindowHandle window;
    platform::ControlSpec layout;  // layout.text and layout.enabled follow the control's state
    std::function<void()> onEvent;
};

struct FakeWindow {
    std::wstring caption;
    int clientWidthTwips = 0;
    int clientHeightTwips = 0;
    bool visible = false;
    bool destroyed = false;
    platform::WindowEvents events;
    std::vector<platform::ControlHandle> controls;  // in tab order
};

struct WindowState {
    std::vector<FakeWindow> windows;    // in order of creation
    std::vector<FakeControl> controls;  // in order of creation
    int eventLoopRuns = 0;
    platform::ControlHandle focused = 0;  // the last control given the focus
};
WindowState& Windows();

FakeWindow& Window(platform::WindowHandle window);
FakeControl& Control(platform::ControlHandle control);

// The one live window; fails the test when there is none or more than one.
platform::WindowHandle LiveWindow();
// A control of the live window, found by its caption (buttons) or by its kind (fields).
platform::ControlHandle ControlByText(const std::wstring& text);
platform::ControlHandle ControlByKind(platform::ControlKind kind);

// What the user can do. Acting on a disabled control or a closed window fails the test.
void Click(const std::wstring& caption);
void Type(platform::ControlHandle field, const std::wstring& text);
void CloseByCloseBox(platform::WindowHandle window);

}  // namespace fake
