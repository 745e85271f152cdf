#pragma once
#include <string>
#include <vector>

#include "platform/window.h"

namespace fake {

struct FakeWindow {
    std::wstring caption;
    int clientWidthTwips = 0;
    int clientHeightTwips = 0;
    bool visible = false;
    platform::WindowEvents events;
};

struct WindowState {
    std::vector<FakeWindow> windows;  // handle = index + 1
    int eventLoopRuns = 0;
};
WindowState& Windows();

}  // namespace fake
