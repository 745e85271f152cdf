#include "ui/frmMain.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "platform/app.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/runlock.h"
#include "src/ExitCodes.h"
#include "src/PlainMessage.h"
#include "src/ProgramTitle.h"
#include "src/modBrowse4Files.h"
#include "src/modBrowse4Folder.h"
#include "src/modCopy.h"
#include "src/modHelp.h"
#include "src/modMain.h"
#include "src/modShell.h"
#include "src/modStrings.h"
#include "src/modTrace.h"
#include "src/modVerify.h"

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

void ExtractDriverFiles() { modMain::WriteDriverFiles(); }

void UnmountClick();
void CloseWhenIdle();
void Close();

// While Mount or Unmount waits for the control tool the window answers, and
// Exit or the close box may come: the window then closes once the step has
// ended, so that nothing of the mount is left behind.
int toolSteps = 0;
bool closeAsked = false;
bool exitAsked = false;

class ToolStep {
public:
    ToolStep() { ++toolSteps; }
    ~ToolStep() { --toolSteps; }
    ToolStep(const ToolStep&) = delete;
    ToolStep& operator=(const ToolStep&) = delete;
};

// ---- events ----

void Load() { platform::SetControlText(cboDriveLetter, modMain::NextFreeDrive()); }

void TextChanged() { platform::EnableControl(cmdMountISO, modStrings::ContainsIso(IsoImageText())); }

void SwitchControls(bool mounted) {
    platform::EnableControl(cmdMountISO, !mounted);
    platform::EnableControl(txtIsoImage, !mounted);
    platform::EnableControl(cboDriveLetter, !mounted);
    platform::EnableControl(cmdBrowse4ISO, !mounted);
    platform::EnableControl(cmdUnmountISO, mounted);
    platform::EnableControl(cmdExTract, mounted);
}

// "*" is the next free letter, a bare letter gets its colon; the drive box
// shows what the mount uses. Empty when there is nothing to mount on.
std::wstring MountDriveFromBox() {
    std::wstring drive = DriveLetterText();
    if (drive == L"*") {
        drive = modMain::NextFreeDrive();  // tells the user when none is free
        if (drive.empty()) return {};
    } else if (drive.size() == 1) {
        drive += L":";
    }
    if (drive != DriveLetterText()) platform::SetControlText(cboDriveLetter, drive);
    return drive;
}

// A failed mount leaves nothing mounted and the window as it was before
// Mount, and says why once it has cleaned up. The run lock keeps other runs'
// mounts and clean-ups out until the mount has come through.
void MountUnderLock();

void MountClick() {
    {
        const ToolStep step;
        MountUnderLock();
    }
    CloseWhenIdle();
}

void MountUnderLock() {
    const platform::RunLock lock(platform::TakeRunLock());
    const std::wstring image = IsoImageText();
    const std::wstring drive = [] {
        const modTrace::Step step("letter");
        return MountDriveFromBox();
    }();
    if (drive.empty()) return;
    // Nothing acts on the mount until it has come through.
    for (const ControlHandle control : {cmdMountISO, txtIsoImage, cboDriveLetter, cmdBrowse4ISO})
        platform::EnableControl(control, false);
    const modMain::MountOutcome mounted = modMain::MountImage(image, drive);
    const bool ours = mounted.result == modMain::MountResult::Mounted;
    SwitchControls(ours);
    if (ours) {
        platform::FocusControl(cmdExTract);
        return;
    }
    ShowPlainMessage(mounted.message);
    platform::FocusControl(cmdMountISO);
}

void UnmountUnderLock();

void UnmountClick() {
    {
        const ToolStep step;
        UnmountUnderLock();
    }
    CloseWhenIdle();
}

void UnmountUnderLock() {
    const platform::RunLock lock(platform::TakeRunLock());
    modMain::UnmountImage(DriveLetterText());
    platform::EnableControl(cmdMountISO, true);
    platform::EnableControl(txtIsoImage, true);
    platform::EnableControl(cboDriveLetter, true);
    platform::EnableControl(cmdBrowse4ISO, true);
    ExtractDriverFiles();
    platform::EnableControl(cmdUnmountISO, false);
    platform::EnableControl(cmdExTract, false);
    platform::FocusControl(cmdMountISO);
}

void HelpClick() { modHelp::ShowUsage(); }

void Unload() {
    UnmountUnderLock();
    const platform::RunLock lock(platform::TakeRunLock());
    modMain::DeleteToolUnlessInUse(modMain::FileDiskTool);
    modMain::DeleteToolUnlessInUse(modMain::FileDiskDriver);
}

// ---- a copy in progress ----

bool closeAfterCopy = false;
std::vector<std::pair<ControlHandle, bool>> enabledBeforeCopy;

std::vector<ControlHandle> AllControls() {
    return {cmdMountISO, cmdUnmountISO, txtIsoImage, cmdBrowse4ISO, cboDriveLetter, cmdExTract, cmdExit, cmdHelp};
}

// The window says that it closes, and nothing in it acts any more.
void AskToCloseWhenIdle(bool exit) {
    closeAsked = true;
    exitAsked = exitAsked || exit;
    platform::SetWindowCaption(window, ProgramTitle + L" - closing");
    for (const ControlHandle control : AllControls()) platform::EnableControl(control, false);
}

// Closing the window while the copy runs: Yes stops the copy, and the window
// closes once it has ended; No lets it go on.
bool QueryClose() {
    if (toolSteps > 0) {
        AskToCloseWhenIdle(false);
        return false;
    }
    if (!modCopy::CopyRunning()) return true;
    const platform::MsgAnswer answer =
        platform::ShowMessageBox(L"The image is still being copied.  Stop the copy and close kavrolt?", ProgramTitle,
                                 platform::MsgButtons::YesNo, platform::MsgIcon::None);
    if (answer == platform::MsgAnswer::Yes && modCopy::CopyRunning()) {
        closeAfterCopy = true;
        modCopy::StopCopy();
    }
    return false;
}

void ExitClick() {
    if (toolSteps > 0) {
        AskToCloseWhenIdle(true);
        return;
    }
    UnmountUnderLock();
    platform::UnloadTopLevelWindow(window);
    platform::EndProgram(ExitOk);
}

void CloseWhenIdle() {
    if (toolSteps > 0 || !closeAsked) return;
    closeAsked = false;
    if (std::exchange(exitAsked, false))
        ExitClick();
    else
        Close();
}

void BeginCopy() {
    Handle();
    closeAfterCopy = false;
    enabledBeforeCopy.clear();
    for (const ControlHandle control : AllControls())
        enabledBeforeCopy.push_back({control, platform::ControlEnabled(control)});
    for (const ControlHandle control : AllControls()) platform::EnableControl(control, false);
}

bool EndCopy() {
    for (const auto& [control, enabled] : enabledBeforeCopy) platform::EnableControl(control, enabled);
    enabledBeforeCopy.clear();
    if (platform::ControlEnabled(cmdExTract)) platform::FocusControl(cmdExTract);
    return std::exchange(closeAfterCopy, false);
}

void Close() {
    if (platform::WindowExists(window)) platform::UnloadTopLevelWindow(window);
}

// ---- Browse and Extract ----

// A confirmed pick goes into the text box; a cancel writes the earlier pick again.
void BrowseClick() {
    modBrowse4Files::BrowseForIso(Handle());
    if (!modBrowse4Files::PickedIsoPath.empty()) SetIsoImageText(modBrowse4Files::PickedIsoPath);
}

const std::wstring ExtractTitle = L"What folder would you like the contents of the ISO image extracted to?";
const std::wstring NowhereMessage = L"hmm, I can't extract it to nowhere!";
const std::wstring NothingToCopyMessage = L"The image holds no files: nothing was copied.";

// What a cancelled copy left: the files of the image that arrived whole.
std::wstring CancelledCopyMessage(const modVerify::CopyCheck& check, const modVerify::CopyOutcome& copied,
                                  const std::wstring& folder) {
    std::set<std::wstring> missing(copied.items.begin(), copied.items.end());
    std::uint64_t files = 0, arrived = 0;
    for (const modVerify::DriveTree::Item& item : check.image.items) {
        if (item.folder) continue;
        ++files;
        if (!missing.count(item.path)) ++arrived;
    }
    return L"The copy was cancelled, and the image was unmounted.\r\n" + modVerify::CountText(arrived) +
           L" of the image's " + modVerify::CountText(files) + (files == 1 ? L" file" : L" files") +
           L" arrived whole in this folder:\r\n" + folder;
}

void ExtractClick() {
    // Only our mount of the image in the text box is copied, never another drive.
    const std::wstring drive = DriveLetterText();
    const std::wstring image = IsoImageText();
    const bool ours = [&] {
        const modTrace::Step step("drive check");
        return modMain::IsOurMount(drive, image);
    }();
    if (!ours) {
        ShowPlainMessage(drive + L" does not hold the mounted image\r\n" + image + L"\r\nNothing was copied.");
        return;
    }
    const std::wstring folder = modBrowse4Folder::BrowseForFolder(Handle(), ExtractTitle);
    if (folder.empty()) {
        platform::ShowMessageBox(NowhereMessage, ProgramTitle, platform::MsgButtons::Ok, platform::MsgIcon::Error);
        return;
    }
    // Cancel, or closing the window, stops the copy: the drive goes, and the shell's copy ends.
    BeginCopy();
    modVerify::CopyCheck check;
    try {
        check = modCopy::CopyDriveShowingProgress(Handle(), drive, folder, [drive] { modMain::UnmountDrive(drive); });
    } catch (...) {
        EndCopy();
        throw;
    }
    const bool closing = EndCopy();
    // Also before closing: a file that did not arrive whole must not pass for a finished one.
    const modVerify::CopyOutcome copied = [&] {
        const modTrace::Step step("check");
        return modVerify::AfterCopy(check, modMain::ToolPaths());
    }();
    if (closing) {
        Close();
        return;
    }
    // A cancelled copy took the drive away: the window goes back to before
    // Mount before the box says so.
    if (modCopy::CopyStopped()) {
        UnmountClick();
        ShowPlainMessage(CancelledCopyMessage(check, copied, folder));
    } else if (!copied.items.empty()) {
        ShowPlainMessage(modVerify::IncompleteRunMessage(copied.items, folder, copied.cause));
    } else if (check.image.items.empty() && check.image.unlisted.empty()) {
        ShowPlainMessage(NothingToCopyMessage);
    }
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
    cmdBrowse4ISO = add(ControlKind::PushButton, L"...", {480, 960, 375, 255}, true, BrowseClick);
    cboDriveLetter = add(ControlKind::DropDownCombo, L"*", {5040, 960, 615, 315}, true, {}, DriveListItems());
    cmdExTract = add(ControlKind::PushButton, L"&Extract", {3120, 240, 1215, 495}, false, ExtractClick);
    cmdExit = add(ControlKind::PushButton, L"E&xit", {4560, 240, 1215, 495}, true, ExitClick);
    cmdHelp = add(ControlKind::PushButton, L"&Help", {5880, 240, 1215, 495}, true, HelpClick);
}

void Create() {
    window = platform::CreateTopLevelWindow(ProgramTitle, ClientWidthTwips, ClientHeightTwips, {Unload, QueryClose});
    CreateControls();
    Load();
}

}  // namespace

platform::WindowHandle Handle() {
    if (!platform::WindowExists(window)) Create();
    return window;
}

// What a killed run or window of ours left goes before the window loads, so
// that its letter is free again for the drive box.
void Show() {
    if (!platform::WindowExists(window)) {
        const modTrace::Step step("clearing");
        modMain::ClearEndedRuns();
    }
    platform::ShowTopLevelWindow(Handle());
}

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
