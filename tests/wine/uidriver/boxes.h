#pragma once
// Message boxes of other processes: finding, reading, answering.
#include <windows.h>

#include "json.h"

namespace boxes {

bool IsMessageBox(HWND hwnd);
// hwnd, pid, title, text, buttons [{text, id}], icon (null or a name).
json::Value Read(HWND hwnd);
// The first message box in Z order, or null when none shows up in time.
HWND Wait(DWORD pid, DWORD timeoutMs);
// Presses the button whose text (without '&') is `button` and waits for the
// box to close. Returns false when the box is still there after the time-out.
bool Press(HWND box, const std::wstring& button, DWORD timeoutMs, std::wstring& error);

}  // namespace boxes
