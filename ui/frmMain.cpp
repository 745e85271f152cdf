#include "ui/frmMain.h"

#include <vector>

#include "src/ProgramTitle.h"
#include "src/modBrowse4Files.h"
#include "src/modBrowse4Folder.h"
#include "src/modHelp.h"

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

// ---- events ----

void TextChanged() { platform::EnableControl(cmdMountISO, IsoImageText().find(L".iso") != std::wstring::npos); }

void HelpClick() { modHelp::ShowUsage(); }

void Unload() {}

void ExitClick() { platform::UnloadTopLevelWindow(window); }

// ---- creation ----

// The order of creation is the tab order.
void CreateControls() {
    const auto add = [](ControlKind kind, const std::wstring& text, platform::TwipsRect place, bool enabled,
                        std::function<void()> onEvent, std::vector<std::wstring> items = {}) {
        return platform::AddControl(window, {kind, text, place, enabled, std::move(items)}, std::move(onEvent));
    };
    cmdMountISO = add(ControlKind::PushButton, L"&Mount", {240, 240, 1215, 495}, false, {});
    cmdUnmountISO = add(ControlKind::PushButton, L"&Unmount", {1680, 240, 1215, 495}, false, {});
    txtIsoImage = add(ControlKind::TextBox, L"", {1080, 960, 3615, 285}, true, TextChanged);
    cmdBrowse4ISO = add(ControlKind::PushButton, L"...", {480, 960, 375, 255}, true, modBrowse4Files::BrowseCommand);
    cboDriveLetter = add(ControlKind::DropDownCombo, L"*", {5040, 960, 615, 315}, true, {}, DriveListItems());
    cmdExTract = add(ControlKind::PushButton, L"&Extract", {3120, 240, 1215, 495}, false, modBrowse4Folder::ExtractCommand);
    cmdExit = add(ControlKind::PushButton, L"E&xit", {4560, 240, 1215, 495}, true, ExitClick);
    cmdHelp = add(ControlKind::PushButton, L"&Help", {5880, 240, 1215, 495}, true, HelpClick);
}

void Load() {}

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
