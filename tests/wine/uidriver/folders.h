#pragma once
// The shell's folder-browse dialog of another process.
#include <windows.h>

#include <string>

namespace folders {

// Selects path in the dialog's folder tree, as BFFM_SETSELECTION does for the
// dialog's owner. The text is written into the dialog's process, since the
// message carries a pointer. Returns false, with a reason, when that fails.
bool Select(HWND dialog, const std::wstring& path, std::wstring& error);

}  // namespace folders
