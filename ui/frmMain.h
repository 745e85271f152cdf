#pragma once
// The program's one window.
#include "platform/window.h"

namespace frmMain {

// Creates the window if needed and shows it, without waiting.
void Show();

// The window's handle; creates and loads the window hidden when it does not exist yet.
platform::WindowHandle Handle();

}  // namespace frmMain
