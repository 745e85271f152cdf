#pragma once
// One waiting message handed to its window as the event loop does it.
#include <windows.h>

namespace win32 {

// IsDialogMessage for the program's top-level windows (Tab and the access
// keys), else translated and dispatched.
void DispatchWindowMessage(MSG& message);

}  // namespace win32
