#include "ui/frmMain.h"

#include <vector>

#include "platform/app.h"
#include "platform/files.h"
#include "src/ExitCodes.h"
#include "src/ProgramTitle.h"
#include "src/modBrowse4Files.h"
#include "src/modBrowse4Folder.h"
#include "src/modHelp.h"
#include "src/modMain.h"
#include "src/modShell.h"

namespace frmMain {

namespace {

using platform::ControlHandle;
using platform::ControlKind;

constexpr int ClientWidthTwips = 7275;
constexpr int ClientHeightTwips = 1500;

platform::WindowHandle window = 0;

ControlHandle cmdMountISO = 0;
ControlHandle cmdUnmountISO = 0;
ControlHandle txtIsoImage = 0;
ControlHandle cmdBrowse4ISO = 0;
ControlHandle cboDriveLetter = 0;
ControlHandle cmdExTract = 0;
ControlHandle cmdExit = 0;
ControlHandle cmdHelp = 0;

std::vector<std::wstring> DriveListItems() {
    std::vector<std::wstring> items{L"*"};
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) items.push_back(std::wstring(1, letter) + L":");
    return items;
}

// Result and message text of the wait are of no use here: the window checks nothing.
void RunTool(const std::wstring& command) {
    std::wstring errorText;
    modShell::ShellAndWait(command, modShell::HiddenWindow, errorText, modShell::ToolTimeout);
}

void ExtractDriverFiles() { modMain::WriteDriverFiles(); }

void DeleteIfPresent(const std::wstring& path) {
    if (modMain::FileExists(path)) platform::RemoveFile(path);
}

// ---- events ----

void Load() { platform::SetControlText(cboDriveLetter, modMain::NextFreeDrive()); }

void TextChanged() { platform::EnableControl(cmdMountISO, IsoImageText().find(L".iso") != std::wstring::npos); }

// The controls switch before the mount command runs, so only Unmount, Extract,
// Help and Exit act while it is waited for.
void MountClick() {
    modMain::ReleaseLeftoverDriver();
    ExtractDriverFiles();
    modMain::EnsureDriverInstalled();
    modMain::EnsureDriverStarted();
    platform::EnableControl(cmdMountISO, false);
    platform::EnableControl(txtIsoImage, false);
    platform::EnableControl(cboDriveLetter, false);
    platform::EnableControl(cmdBrowse4ISO, false);
    platform::EnableControl(cmdUnmountISO, true);
    platform::EnableControl(cmdExTract, true);
    RunTool(modMain::MountCommand(IsoImageText(), DriveLetterText()));
}

void UnmountClick() {
    RunTool(modMain::UnmountCommand(DriveLetterText()));
    modMain::EnsureDriverStopped();
    modMain::EnsureDriverRemoved();
    platform::EnableControl(cmdMountISO, true);
    platform::EnableControl(txtIsoImage, true);
    platform::EnableControl(cboDriveLetter, true);
    platform::EnableControl(cmdBrowse4ISO, true);
    ExtractDriverFiles();
    platform::EnableControl(cmdUnmountISO, false);
    platform::EnableControl(cmdExTract, false);
}

void HelpClick() { modHelp::ShowUsage(); }

void Unload() {
    UnmountClick();
    DeleteIfPresent(modMain::ToolPath(modMain::FileDiskTool));
    DeleteIfPresent(modMain::ToolPath(modMain::FileDiskDriver));
}

void ExitClick() {
    UnmountClick();
    platform::UnloadTopLevelWindow(window);
    platform::EndProgram(ExitOk);
}

// ---- creation ----

// The order of creation is the tab order.
void CreateControls() {
    const auto add = [](ControlKind kind, const std::wstring& text, platform::TwipsRect place, bool enabled,
                        std::function<void()> onEvent, std::vector<std::wstring> items = {}) {
        return platform::AddControl(window, {kind, text, place, enabled, std::move(items)}, std::move(onEvent));
    };
    cmdMountISO = add(ControlKind::PushButton, L"&Mount", {240, 240, 1215, 495}, false, MountClick);
    cmdUnmountISO = add(ControlKind::PushButton, L"&Unmount", {1680, 240, 1215, 495}, false, UnmountClick);
    txtIsoImage = add(ControlKind::TextBox, L"", {1080, 960, 3615, 285}, true, TextChanged);
    cmdBrowse4ISO = add(ControlKind::PushButton, L"...", {480, 960, 375, 255}, true, modBrowse4Files::BrowseCommand);
    cboDriveLetter = add(ControlKind::DropDownCombo, L"*", {5040, 960, 615, 315}, true, {}, DriveListItems());
    cmdExTract = add(ControlKind::PushButton, L"&Extract", {3120, 240, 1215, 495}, false, modBrowse4Folder::ExtractCommand);
    cmdExit = add(ControlKind::PushButton, L"E&xit", {4560, 240, 1215, 495}, true, ExitClick);
    cmdHelp = add(ControlKind::PushButton, L"&Help", {5880, 240, 1215, 495}, true, HelpClick);
}

void Create() {
    window = platform::CreateTopLevelWindow(ProgramTitle, ClientWidthTwips, ClientHeightTwips, {Unload});
    CreateControls();
    Load();
}

}  // namespace

platform::WindowHandle Handle() {
    if (!platform::WindowExists(window)) Create();
    return window;
}

void Show() { platform::ShowTopLevelWindow(Handle()); }

// Like the handle, the controls load the window when it does not exist yet.
std::wstring IsoImageText() {
    Handle();
    return platform::ControlText(txtIsoImage);
}

void SetIsoImageText(const std::wstring& text) {
    Handle();
    platform::SetControlText(txtIsoImage, text);
}

std::wstring DriveLetterText() {
    Handle();
    return platform::ControlText(cboDriveLetter);
}

}  // namespace frmMain
