#pragma once
// The program's one window: the window face's whole state lives in its controls.
#include <string>

#include "platform/window.h"

namespace frmMain {

// Creates the window if needed and shows it, without waiting.
void Show();

// The window's handle; creates and loads the window hidden when it does not exist yet.
platform::WindowHandle Handle();

// The image path box; setting it fires Text changed, as typing does.
std::wstring IsoImageText();
void SetIsoImageText(const std::wstring& text);

// The drive box's text, used unchanged by every command.
std::wstring DriveLetterText();

}  // namespace frmMain
