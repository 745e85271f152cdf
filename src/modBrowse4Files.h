#pragma once
// The ISO file picker: the open-file dialog, centred over its owner window.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/hooks.h"
#include "platform/opendialog.h"
#include "platform/window.h"

namespace modBrowse4Files {

struct FileSelection {
    std::int16_t Count = 0;
    std::vector<std::wstring> FileNames;  // without folder, in the dialog's order
    std::wstring Folder;                  // always ends with a backslash, unless empty
    bool Cancelled = false;
};

// Kept between dialogs: every field nobody sets keeps what the last dialog left.
extern platform::OpenFileRecord OpenDialog;
// The last confirmed pick; empty until the first.
extern std::wstring PickedIsoPath;
// The centring hook of the current dialog and the window to centre over.
extern platform::HookHandle HookHandle;
extern platform::WindowHandle HookOwner;

// Lets the user pick an image in a dialog centred over owner; a confirmed
// pick goes into PickedIsoPath.
void BrowseForIso(platform::WindowHandle owner);

// Runs the open-file dialog with the filter, title and starting folder already
// in OpenDialog, centred over hwndOwner or on the screen.
FileSelection BrowseForFiles(platform::WindowHandle hwndOwner, bool centerOnOwner);

// WH_CBT hook procedures: on the first activation they centre the window
// being activated and remove the hook (HookHandle). They always return 0.
std::intptr_t CenterOnOwnerHook(std::int32_t nCode, std::uintptr_t wParam, std::intptr_t lParam);
std::intptr_t CenterOnScreenHook(std::int32_t nCode, std::uintptr_t wParam, std::intptr_t lParam);

}  // namespace modBrowse4Files
