#pragma once
// The windowing toolkit the main window is built from: one top-level window
// with a fixed border, placed and sized in twips, and its child controls.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

using WindowHandle = std::uintptr_t;
using ControlHandle = std::uintptr_t;

enum class ControlKind {
    PushButton,     // caption may mark its access key with '&'; never a default or cancel button
    TextBox,        // single line; its event is a change of the text
    DropDownCombo,  // an editable field with a drop-down list; no event
};

struct TwipsRect {
    int left;
    int top;
    int width;
    int height;
};

struct ControlSpec {
    ControlKind kind;
    std::wstring text;  // caption of a button, starting text of a field
    TwipsRect place;
    bool enabled;
    std::vector<std::wstring> items;  // list of a drop-down combo
};

struct WindowEvents {
    std::function<void()> onUnload;  // the window is about to close; it cannot refuse
    // The user or the system asks to close the window (not the program itself): false keeps it open.
    std::function<bool()> onQueryClose;
};

// A hidden top-level window with a fixed border and the program's icon, placed
// where the system puts new windows, and moved down and right, as the system
// cascades windows, while another window of the program's stands there.
WindowHandle CreateTopLevelWindow(const std::wstring& caption, int clientWidthTwips, int clientHeightTwips,
                                  WindowEvents events);

// Adds a control; controls join the tab order in the order they are added.
// onEvent runs on a button's click or a text box's change.
ControlHandle AddControl(WindowHandle window, const ControlSpec& layout, std::function<void()> onEvent);

// False once the window has been destroyed (or for a handle never made).
bool WindowExists(WindowHandle window);

void ShowTopLevelWindow(WindowHandle window);

void SetWindowCaption(WindowHandle window, const std::wstring& caption);

// Runs the window's unload event, then destroys the window.
void UnloadTopLevelWindow(WindowHandle window);

void EnableControl(ControlHandle control, bool enabled);
bool ControlEnabled(ControlHandle control);
std::wstring ControlText(ControlHandle control);
// Gives the keyboard focus to an enabled control of a shown window.
void FocusControl(ControlHandle control);
// Setting a text box's text fires its change event, as typing does.
void SetControlText(ControlHandle control, const std::wstring& text);

// Runs until the last top-level window has closed.
void RunEventLoop();

}  // namespace platform
