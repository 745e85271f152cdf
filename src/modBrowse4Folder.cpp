#include "src/modBrowse4Folder.h"

#include <vector>

#include "platform/error.h"
#include "platform/folderdialog.h"
#include "platform/msgbox.h"
#include "src/ProgramTitle.h"
#include "src/modCopy.h"
#include "src/modMain.h"
#include "src/modVerify.h"
#include "ui/frmMain.h"

namespace modBrowse4Folder {

namespace {

const std::wstring ExtractTitle = L"What folder would you like the contents of the ISO image extracted to?";
const std::wstring NowhereMessage = L"hmm, I can't extract it to nowhere!";

std::wstring PathOfItem(platform::ItemIdList item) {
    std::wstring buffer(platform::MaxPath, L'\0');
    platform::PathFromItem(item, buffer);  // a failure leaves the buffer all NUL
    return buffer;
}

}  // namespace

std::wstring BrowseForFolder(platform::WindowHandle owner, const std::wstring& title) {
    try {
        platform::BrowseInfoRecord request;
        request.hwndOwner = owner;
        request.lpszTitle = title;
        request.ulFlags = platform::BifReturnOnlyFsDirs;
        const platform::ItemIdList item = platform::RunFolderDialog(request);
        if (item == 0) return {};
        std::wstring path;
        try {
            path = PathOfItem(item);
        } catch (...) {
            platform::FreeItem(item);
            throw;
        }
        platform::FreeItem(item);
        return path.substr(0, path.find(L'\0'));
    } catch (const AppError&) {
        return {};
    }
}

void ExtractCommand() {
    // Only our mount of the image in the text box is copied, never another drive.
    const std::wstring drive = frmMain::DriveLetterText();
    const std::wstring image = frmMain::IsoImageText();
    if (!modMain::IsOurMount(drive, image)) {
        platform::ShowMessageBox(drive + L" does not hold the mounted image " + image + L"; nothing was copied.",
                                 ProgramTitle, platform::MsgButtons::Ok, platform::MsgIcon::None);
        return;
    }
    const std::wstring folder = BrowseForFolder(frmMain::Handle(), ExtractTitle);
    if (folder.empty()) {
        platform::ShowMessageBox(NowhereMessage, ProgramTitle, platform::MsgButtons::Ok, platform::MsgIcon::Error);
        return;
    }
    // Cancel, or closing the window, stops the copy: the drive goes, and the shell's copy ends.
    frmMain::BeginCopy();
    modVerify::CopyCheck check;
    try {
        check = modCopy::CopyDriveShowingProgress(drive, folder, [drive] { modMain::UnmountDrive(drive); });
    } catch (...) {
        frmMain::EndCopy();
        throw;
    }
    const bool closing = frmMain::EndCopy();
    // Also before closing: a file that did not arrive whole must not pass for a finished one.
    const modVerify::CopyOutcome copied = modVerify::AfterCopy(check, modMain::ToolPaths());
    if (closing) {
        frmMain::Close();
        return;
    }
    if (!copied.items.empty())
        platform::ShowMessageBox(modVerify::IncompleteRunMessage(copied.items, folder, copied.cause), ProgramTitle,
                                 platform::MsgButtons::Ok, platform::MsgIcon::None);
    // A stopped copy took the drive away: the window goes back to before Mount.
    if (modCopy::CopyStopped()) frmMain::Unmount();
}

}  // namespace modBrowse4Folder
