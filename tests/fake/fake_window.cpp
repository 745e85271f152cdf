#include "tests/fake/fake_window.h"

#include "tests/fake/fake.h"

namespace fake {
WindowState& Windows() {
    static WindowState state;
    return state;
}
static Resetter resetWindows([] { Windows() = WindowState{}; });
}  // namespace fake

namespace platform {
WindowHandle CreateTopLevelWindow(const std::wstring& caption, int clientWidthTwips, int clientHeightTwips,
                                  WindowEvents events) {
    auto& windows = fake::Windows().windows;
    windows.push_back({caption, clientWidthTwips, clientHeightTwips, false, std::move(events)});
    return windows.size();
}
void ShowTopLevelWindow(WindowHandle window) { fake::Windows().windows.at(window - 1).visible = true; }
void RunEventLoop() { ++fake::Windows().eventLoopRuns; }
}  // namespace platform
