#pragma once
// The program's one window.
#include <string>

#include "platform/window.h"

namespace frmMain {

// Creates the window if needed and shows it, without waiting.
void Show();

// The window's handle; creates and loads the window hidden when it does not exist yet.
platform::WindowHandle Handle();

// The image path box, read and set (setting it fires Text changed), and the drive box's text.
std::wstring IsoImageText();
void SetIsoImageText(const std::wstring& text);
std::wstring DriveLetterText();

}  // namespace frmMain
