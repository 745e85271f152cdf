#pragma once
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/msgbox.h"

namespace fake {

struct ShownBox {
    std::wstring text;
    std::wstring title;
    platform::MsgButtons buttons;
    platform::MsgIcon icon;
    bool operator==(const ShownBox& other) const {
        return text == other.text && title == other.title && buttons == other.buttons && icon == other.icon;
    }
};

struct MsgBoxState {
    std::vector<ShownBox> shown;
    std::deque<platform::MsgAnswer> answers;          // for Yes/No boxes, in order; default Yes
    std::function<void(const ShownBox&)> whileShown;  // runs while a box is up, as a person looks at the window
    // The last window has closed and its quit is waiting: a box returns at once, unseen.
    bool quitPending = false;
};
MsgBoxState& MsgBoxes();

// Readable test failure output; here, so that every test prints boxes alike.
std::ostream& operator<<(std::ostream& out, const ShownBox& box);

// An OK box with no icon and the program's title.
ShownBox PlainBox(const std::wstring& text);

}  // namespace fake
