#pragma once
// The fake long steps: the task runs at once, then each tick the test asks for.
#include <functional>
#include <string>
#include <vector>

#include "platform/progress.h"

namespace fake {

struct ProgressState {
    bool shellShowsProgress = false;
    bool hasDisplay = true;
    int offThreadRuns = 0;
    // Runs on the window's thread while the task runs (the task is run in its first call).
    std::function<void()> duringTask;
    // Runs after the task, before the last tick.
    std::function<void()> afterTask;
    struct Window {
        platform::WindowHandle owner = 0;
        std::wstring caption, what;
        std::vector<std::pair<int, std::wstring>> updates;  // permille, figures
        bool cancelled = false;
        bool closed = false;
    };
    std::vector<Window> windows;
    // Presses Cancel in the progress window at the first tick.
    bool cancelAtFirstTick = false;
};
ProgressState& Progress();

}  // namespace fake
