/*
 * Plays the window toolkit in memory: the program creates windows and controls through the
 * platform functions, and tests act on them through Click, Type and CloseByCloseBox, which run the
 * handlers the program gave. Both sides share one WindowState. A handle is a base plus the
 * position in its list plus one, and the bases move on at each reset. Misuse throws, which fails
 * the test.
 */
#include "tests/fake/fake_window.h"

#include <stdexcept>
#include <string>

#include "tests/fake/fake.h"

namespace fake {

namespace {
// Handles stay unique across resets, so a handle kept by the program from an
// earlier test never names a window of the next one.
std::uintptr_t windowBase = 0;
std::uintptr_t controlBase = 0;

void Unload(platform::WindowHandle handle) {
    FakeWindow& window = Window(handle);
    if (window.destroyed) throw std::logic_error("the window is closed already");
    // Runs before the window is marked destroyed, so the handler still finds it existing.
    if (window.events.onUnload) window.events.onUnload();
    // Looked up again, because a handler that creates a window can move the list and leave the
    // earlier reference dangling.
    Window(handle).destroyed = true;
    Window(handle).visible = false;
}
}  // namespace

WindowState& Windows() {
    static WindowState state;
    return state;
}
static Resetter resetWindows([] {
    // The sizes must be read before the state is replaced. After three windows on base 0 (handles
    // 1 to 3) the base is 1003, and the next handle is 1004.
    windowBase += Windows().windows.size() + 1000;
    controlBase += Windows().controls.size() + 1000;
    Windows() = WindowState{};
});

// The reference holds only until another window is created, as the list may then move. A handle
// past the end throws from at().
FakeWindow& Window(platform::WindowHandle window) {
    if (window <= windowBase) throw std::logic_error("stale window handle");
    return Windows().windows.at(window - windowBase - 1);
}

FakeControl& Control(platform::ControlHandle control) {
    if (control <= controlBase) throw std::logic_error("stale control handle");
    return Windows().controls.at(control - controlBase - 1);
}

platform::WindowHandle LiveWindow() {
    platform::WindowHandle live = 0;
    for (size_t i = 0; i < Windows().windows.size(); ++i) {
        // Hidden windows count as live; only destroyed ones are passed over.
        if (Windows().windows[i].destroyed) continue;
        if (live != 0) throw std::logic_error("more than one live window");
        live = windowBase + i + 1;
    }
    if (live == 0) throw std::logic_error("no live window");
    return live;
}

platform::ControlHandle ControlByText(const std::wstring& text) {
    for (platform::ControlHandle control : Window(LiveWindow()).controls)
        if (Control(control).layout.kind == platform::ControlKind::PushButton && Control(control).layout.text == text)
            return control;
    throw std::logic_error("no button with that caption");
}

platform::ControlHandle ControlByKind(platform::ControlKind kind) {
    for (platform::ControlHandle control : Window(LiveWindow()).controls)
        if (Control(control).layout.kind == kind) return control;
    throw std::logic_error("no control of that kind");
}

void Click(const std::wstring& caption) {
    const platform::ControlHandle button = ControlByText(caption);
    if (!Control(button).layout.enabled) throw std::logic_error("clicked a disabled button");
    // Copied, since the handler may add controls and so move the list that holds it.
    const auto handler = Control(button).onEvent;
    if (handler) handler();
}

void Type(platform::ControlHandle field, const std::wstring& text) {
    if (!Control(field).layout.enabled) throw std::logic_error("typed into a disabled field");
    platform::SetControlText(field, text);
}

void CloseByCloseBox(platform::WindowHandle window) {
    const auto& events = Window(window).events;
    // A handler that returns false keeps the window open; without a handler it closes.
    if (events.onQueryClose && !events.onQueryClose()) return;
    Unload(window);
}

}  // namespace fake

namespace platform {

WindowHandle CreateTopLevelWindow(const std::wstring& caption, int clientWidthTwips, int clientHeightTwips,
                                  WindowEvents events) {
    auto& windows = fake::Windows().windows;
    fake::FakeWindow window;
    window.caption = caption;
    window.clientWidthTwips = clientWidthTwips;
    window.clientHeightTwips = clientHeightTwips;
    window.events = std::move(events);
    windows.push_back(std::move(window));
    // Taken after the push, so the first window gets base + 1 and sits at index 0.
    return fake::windowBase + windows.size();
}

ControlHandle AddControl(WindowHandle window, const ControlSpec& layout, std::function<void()> onEvent) {
    auto& controls = fake::Windows().controls;
    controls.push_back({window, layout, std::move(onEvent)});
    const ControlHandle handle = fake::controlBase + controls.size();
    fake::Window(window).controls.push_back(handle);
    return handle;
}

bool WindowExists(WindowHandle window) {
    // The range is checked first, so a handle from before a reset answers false where Window would
    // throw.
    if (window <= fake::windowBase || window > fake::windowBase + fake::Windows().windows.size()) return false;
    return !fake::Window(window).destroyed;
}

void ShowTopLevelWindow(WindowHandle window) { fake::Window(window).visible = true; }

// Closes without asking onQueryClose; that question belongs to the close box.
void UnloadTopLevelWindow(WindowHandle window) { fake::Unload(window); }

void SetWindowCaption(WindowHandle window, const std::wstring& caption) { fake::Window(window).caption = caption; }

void EnableControl(ControlHandle control, bool enabled) { fake::Control(control).layout.enabled = enabled; }

std::wstring ControlText(ControlHandle control) { return fake::Control(control).layout.text; }

bool ControlEnabled(ControlHandle control) { return fake::Control(control).layout.enabled; }

void FocusControl(ControlHandle control) {
    if (fake::Control(control).layout.enabled) fake::Windows().focused = control;
}

void SetControlText(ControlHandle control, const std::wstring& text) {
    fake::Control(control).layout.text = text;
    // A text box raises its event on each set, even when the program sets it or the text is
    // unchanged.
    if (fake::Control(control).layout.kind == ControlKind::TextBox && fake::Control(control).onEvent)
        fake::Control(control).onEvent();
}

// Returns at once, so the program goes on past its event loop and the test acts afterwards.
void RunEventLoop() { ++fake::Windows().eventLoopRuns; }

}  // namespace platform
