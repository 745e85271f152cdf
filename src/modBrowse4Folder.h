#pragma once
// The folder picker.
#include <string>

#include "platform/window.h"

namespace modBrowse4Folder {

// The shell's folder dialog, modal to owner, with title as its instruction
// line. The chosen folder's path, or the empty text when nothing was picked
// or anything failed.
std::wstring BrowseForFolder(platform::WindowHandle owner, const std::wstring& title);

}  // namespace modBrowse4Folder
