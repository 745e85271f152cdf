#pragma once
// The folder picker and the Extract command of the main window.
#include <string>

#include "platform/window.h"

namespace modBrowse4Folder {

// The shell's folder dialog, modal to owner, with title as its instruction
// line. The chosen folder's path, or the empty text when nothing was picked
// or anything failed.
std::wstring BrowseForFolder(platform::WindowHandle owner, const std::wstring& title);

// The Extract button: asks for a folder and copies the mounted drive's tree into it.
void ExtractCommand();

}  // namespace modBrowse4Folder
