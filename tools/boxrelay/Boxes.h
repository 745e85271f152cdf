#pragma once
// Message boxes of another process, found and read through the window list.
#include <windows.h>

#include <vector>

#include "tools/boxrelay/BoxAnswer.h"

namespace boxrelay {

// Visible top-level message boxes of the process: dialogs (#32770) made only
// of static texts, icons and push buttons, which the progress, open-file and
// folder dialogs are not.
std::vector<HWND> MessageBoxesOf(DWORD pid);
Box Read(HWND hwnd);

}  // namespace boxrelay
