#pragma once
// One waiting message handed to its window as the event loop does it.
#include <windows.h>

namespace win32 {

// IsDialogMessage for the program's top-level windows (Tab and the access
// keys), else translated and dispatched.
void DispatchWindowMessage(MSG& message);

// Another top-level window of the program that takes the dialog keys
// (Tab, Enter, Escape for its Cancel), for as long as it lives.
void TakeDialogKeys(HWND window, bool take);

}  // namespace win32
