#include "src/modBrowse4Folder.h"

#include <cstdint>
#include <set>
#include <vector>

#include "platform/error.h"
#include "platform/folderdialog.h"
#include "platform/msgbox.h"
#include "src/ProgramTitle.h"
#include "src/modCopy.h"
#include "src/modMain.h"
#include "src/modTrace.h"
#include "src/modVerify.h"
#include "ui/frmMain.h"

namespace modBrowse4Folder {

namespace {

const std::wstring ExtractTitle = L"What folder would you like the contents of the ISO image extracted to?";
const std::wstring NowhereMessage = L"hmm, I can't extract it to nowhere!";
const std::wstring NothingToCopyMessage = L"The image holds no files: nothing was copied.";

void ShowPlainMessage(const std::wstring& text) {
    platform::ShowMessageBox(text, ProgramTitle, platform::MsgButtons::Ok, platform::MsgIcon::None);
}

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
    const bool ours = [&] {
        const modTrace::Step step("drive check");
        return modMain::IsOurMount(drive, image);
    }();
    if (!ours) {
        ShowPlainMessage(drive + L" does not hold the mounted image\r\n" + image + L"\r\nNothing was copied.");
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
    const modVerify::CopyOutcome copied = [&] {
        const modTrace::Step step("check");
        return modVerify::AfterCopy(check, modMain::ToolPaths());
    }();
    if (closing) {
        frmMain::Close();
        return;
    }
    // A cancelled copy took the drive away: the window goes back to before
    // Mount before the box says so.
    if (modCopy::CopyStopped()) {
        frmMain::Unmount();
        ShowPlainMessage(CancelledCopyMessage(check, copied, folder));
    } else if (!copied.items.empty()) {
        ShowPlainMessage(modVerify::IncompleteRunMessage(copied.items, folder, copied.cause));
    } else if (check.image.items.empty() && check.image.unlisted.empty()) {
        ShowPlainMessage(NothingToCopyMessage);
    }
}

}  // namespace modBrowse4Folder
