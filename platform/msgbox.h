/*
 * Declares a message box call whose buttons, icon and answer are plain enums, free of windows.h.
 */
#pragma once
// Modal message boxes.
#include <string>

namespace platform {

enum class MsgButtons { Ok, YesNo };
enum class MsgIcon { None, Error };
enum class MsgAnswer { Ok, Yes, No };

MsgAnswer ShowMessageBox(const std::wstring& text, const std::wstring& title, MsgButtons buttons, MsgIcon icon);

}  // namespace platform
