#pragma once
// Modal message boxes.
#include <string>

namespace platform {

enum class MsgButtons { Ok, YesNo };
enum class MsgIcon { None, Error };
enum class MsgAnswer { Ok, Yes, No };

MsgAnswer ShowMessageBox(const std::wstring& text, const std::wstring& title, MsgButtons buttons, MsgIcon icon);

// Once the last window has closed, its quit message is waiting and would end
// the next box at once, unseen. Taken out before a box that must be seen
// although the program ends after it (the report of an uncaught error).
void DropPendingQuit();

}  // namespace platform
