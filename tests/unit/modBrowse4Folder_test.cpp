/*
 * Checks the way from the Extract button to the copied folder: the folder dialog's record and
 * result first, then whole runs through the window. Such a run shows the window, puts a drive in
 * its drive box, sets what the faked dialog will answer and fires the button's event; the faked
 * shell then holds the copy operations and the faked message boxes hold what was shown. The fakes
 * are shared state, so every round starts with ResetAll, and drive, dialog and files must be
 * arranged after it and before the click.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/modBrowse4Folder.h"
#include "src/modMain.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_probe.h"
#include "tests/fake/fake_folderdialog.h"
#include "tests/fake/fake_msgbox.h"
#include "tests/fake/fake_shellcopy.h"
#include "tests/fake/fake_window.h"
#include "ui/frmMain.h"

namespace {

using namespace std::string_literals;

// Stands for a chosen item: its value only has to differ from 0, which is what the dialog gives on
// a cancel.
constexpr platform::ItemIdList Item = 0x5150;

// As after the window's Mount: the drive box shows the drive this program holds.
void MountedOn(const std::wstring& drive) {
    // Shown first, because the drive box is looked up among the controls of the window.
    frmMain::Show();
    platform::SetControlText(fake::ControlByKind(platform::ControlKind::DropDownCombo), drive);
    // Without this the button refuses the drive and no folder dialog opens, whatever the box
    // shows.
    modMain::HoldMountedDrive(drive);
}

// The window's Extract button, enabled or not.
void ClickExtract() { fake::Control(fake::ControlByText(L"&Extract")).onEvent(); }

TEST(BrowseForFolder, HandsTheShellTheRecordAndAnEmptyPathBuffer) {
    fake::ResetAll();
    fake::FolderDialogs().picked = Item;
    fake::FolderDialogs().path = L"D:\\out";
    modBrowse4Folder::BrowseForFolder(0x42, L"Pick one");

    // ASSERT rather than EXPECT: with no request recorded, reading element 0 below would be out of
    // range.
    ASSERT_EQ(fake::FolderDialogs().requests.size(), 1u);
    const platform::BrowseInfoRecord& r = fake::FolderDialogs().requests[0];
    EXPECT_EQ(r.hwndOwner, 0x42u);
    EXPECT_EQ(r.pidlRoot, 0u);
    EXPECT_EQ(r.pszDisplayName, 0u);
    EXPECT_EQ(r.lpszTitle, L"Pick one");
    EXPECT_EQ(r.ulFlags, 1u);
    EXPECT_EQ(r.lpfn, 0u);
    EXPECT_EQ(r.lParam, 0);
    EXPECT_EQ(r.iImage, 0);
    // The buffer goes in as 260 NULs, room for a path of 259 characters and its closing NUL.
    EXPECT_EQ(fake::FolderDialogs().buffersHandedIn, std::vector<std::wstring>{std::wstring(260, L'\0')});
}

// Every way of ending without a path gives the same empty text, so a caller cannot tell a cancel
// from an item that has no path or from a failed path step. An error in the path step stays inside
// BrowseForFolder.
TEST(BrowseForFolder, ResultIsThePathUpToItsFirstNul) {
    // 3 characters and 256 more make 259, the longest path that still leaves a place for the NUL
    // in the buffer of 260.
    const std::wstring longest = L"C:\\" + std::wstring(256, L'd');
    struct Case {
        const char* name;
        platform::ItemIdList picked;
        // No value means that the item has no path. A path with text behind a NUL needs the s
        // suffix in its row, as a plain literal would end at the first NUL.
        std::optional<std::wstring> path;
        std::optional<AppError> pathError;
        std::wstring result;
    };
    const std::vector<Case> cases = {
        {"folder", Item, L"D:\\out", {}, L"D:\\out"},
        {"drive root", Item, L"D:\\", {}, L"D:\\"},
        {"259 characters", Item, longest, {}, longest},
        {"text after a NUL", Item, L"D:\\out\0D:\\old"s, {}, L"D:\\out"},
        {"NUL first", Item, L"\0D:\\old"s, {}, L""},
        {"no path for the item", Item, std::nullopt, {}, L""},
        {"path step fails", Item, {}, AppError{5, L"Invalid procedure call or argument"}, L""},
        {"cancelled", 0, L"D:\\out", {}, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::ResetAll();
        fake::FolderDialogs().picked = c.picked;
        fake::FolderDialogs().path = c.path;
        fake::FolderDialogs().pathError = c.pathError;
        EXPECT_EQ(modBrowse4Folder::BrowseForFolder(0x42, L"t"), c.result);
        // The item is released whenever the dialog gave one; a cancel asks for no path.
        EXPECT_EQ(fake::FolderDialogs().freed,
                  c.picked ? std::vector<platform::ItemIdList>{Item} : std::vector<platform::ItemIdList>{});
        // The path is asked for once per picked item, also in the rows where that gives nothing or
        // fails.
        EXPECT_EQ(fake::FolderDialogs().buffersHandedIn.size(), c.picked ? 1u : 0u);
    }
    EXPECT_EQ(longest.size(), 259u);
}

TEST(ExtractButton, CopiesTheDriveIntoThePickedFolder) {
    // Both cases of the letter, since the source takes the drive just as the box has it: e: gives
    // e:\*.* and not E:\*.*.
    for (const std::wstring drive : {L"E:", L"e:"}) {
        SCOPED_TRACE(std::string(drive.begin(), drive.end()));
        fake::ResetAll();
        MountedOn(drive);
        fake::FolderDialogs().picked = Item;
        fake::FolderDialogs().path = L"D:\\out";
        ClickExtract();

        ASSERT_EQ(fake::FolderDialogs().requests.size(), 1u);
        EXPECT_EQ(fake::FolderDialogs().requests[0].hwndOwner, frmMain::Handle());
        EXPECT_EQ(fake::FolderDialogs().requests[0].lpszTitle,
                  L"What folder would you like the contents of the ISO image extracted to?");
        ASSERT_EQ(fake::ShellCopies().operations.size(), 1u);
        // The shell reads a list of paths that ends with an extra NUL, so the text carries two of
        // its own. The s suffix keeps them in the comparison: E:\*.* is 6 characters, the whole
        // text 8.
        EXPECT_EQ(fake::ShellCopies().operations[0].pFrom, drive + L"\\*.*\0\0"s);
        EXPECT_EQ(fake::ShellCopies().operations[0].pTo, L"D:\\out\0\0"s);
    }
}

// After the copy the window checks it: a complete copy shows nothing, anything
// missing or short shows one box, and the window stays.
TEST(ExtractButton, TellsWhatDidNotArriveWhole) {
    struct Case {
        const char* name;
        // Paths from the root of the drive, as the box lists them. Leaving out DOCS takes
        // DOCS\A.TXT with it, hence the 2 items in that row.
        std::set<std::wstring> leftOut, cutShort;
        std::wstring box;  // empty: none
    };
    const Case cases[] = {
        {"complete", {}, {}, L""},
        {"a file left out",
         {L"DOCS\\A.TXT"},
         {},
         L"1 item of the image did not arrive whole in this folder:\r\nD:\\out\r\n\r\nDOCS\\A.TXT"},
        {"a folder left out, with what it holds",
         {L"DOCS"},
         {},
         L"2 items of the image did not arrive whole in this folder:\r\nD:\\out\r\n\r\nDOCS\r\nDOCS\\A.TXT"},
        {"a file cut short",
         {},
         {L"README.TXT"},
         L"1 item of the image did not arrive whole in this folder:\r\nD:\\out\r\n\r\nREADME.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::ResetAll();
        fake::Files().AddFolder(L"D:\\out");
        fake::Files().AddFile(L"E:\\README.TXT");
        // A file needs a size above 0 before it can be cut short.
        fake::Files().sizes[L"E:\\README.TXT"] = 22;
        fake::Files().AddFile(L"E:\\DOCS\\A.TXT");
        // Lets the faked shell carry the copy out among the faked files, where the check after the
        // copy looks for what arrived.
        fake::ShellCopies().simulate = true;
        fake::ShellCopies().leftOut = c.leftOut;
        fake::ShellCopies().cutShort = c.cutShort;
        MountedOn(L"E:");
        fake::FolderDialogs().picked = Item;
        fake::FolderDialogs().path = L"D:\\out";
        ClickExtract();
        if (c.box.empty()) {
            EXPECT_TRUE(fake::MsgBoxes().shown.empty());
        } else {
            EXPECT_EQ(fake::MsgBoxes().shown, std::vector<fake::ShownBox>{fake::PlainBox(c.box)});
        }
        EXPECT_TRUE(platform::WindowExists(frmMain::Handle())) << "the window stays";
    }
}

// An image with an empty root: nothing goes to the shell, and the box says why.
TEST(ExtractButton, AnEmptyImageSaysThatNothingWasCopied) {
    fake::ResetAll();
    fake::Files().AddFolder(L"D:\\out");
    // A drive that is there and can be listed, but holds nothing.
    fake::Files().AddDrive(L"E:");
    fake::ShellCopies().simulate = true;
    MountedOn(L"E:");
    fake::FolderDialogs().picked = Item;
    fake::FolderDialogs().path = L"D:\\out";
    ClickExtract();
    EXPECT_TRUE(fake::ShellCopies().operations.empty());
    EXPECT_EQ(fake::MsgBoxes().shown,
              std::vector<fake::ShownBox>{fake::PlainBox(L"The image holds no files: nothing was copied.")});
}

TEST(ExtractButton, NothingPickedShowsTheNowhereMessage) {
    // In the first round the dialog is cancelled, in the second an item is picked that has no
    // path. Both leave an empty path, so both end in the same box.
    for (const bool pickedWithoutPath : {false, true}) {
        fake::ResetAll();
        MountedOn(L"E:");
        if (pickedWithoutPath) fake::FolderDialogs().picked = Item;
        ClickExtract();
        EXPECT_TRUE(fake::ShellCopies().operations.empty());
        EXPECT_EQ(fake::MsgBoxes().shown,
                  (std::vector<fake::ShownBox>{{L"hmm, I can't extract it to nowhere!", L"kavrolt",
                                                platform::MsgButtons::Ok, platform::MsgIcon::Error}}));
    }
}

// A drive that is not this program's mount (another drive, a mount that went
// away) is never copied.
TEST(ExtractButton, CopiesNothingFromADriveThatIsNotOurMount) {
    // With the empty text no drive is held at all; with F: one is held, but not the E: that the
    // box shows.
    for (const std::wstring held : {L"", L"F:"}) {
        fake::ResetAll();
        // A file on E:, so that an empty drive cannot be the reason why nothing is copied.
        fake::Files().AddFile(L"E:\\README.TXT");
        frmMain::Show();
        frmMain::SetIsoImageText(L"C:\\disc.iso");
        platform::SetControlText(fake::ControlByKind(platform::ControlKind::DropDownCombo), L"E:");
        if (!held.empty()) modMain::HoldMountedDrive(held);
        fake::FolderDialogs().picked = Item;
        fake::FolderDialogs().path = L"D:\\out";
        ClickExtract();
        // The drive is checked before the folder is asked for: the dialog would have given D:\out,
        // yet it does not open.
        EXPECT_TRUE(fake::FolderDialogs().requests.empty());
        EXPECT_TRUE(fake::ShellCopies().operations.empty());
        EXPECT_EQ(fake::MsgBoxes().shown,
                  std::vector<fake::ShownBox>{
                      fake::PlainBox(L"E: does not hold the mounted image\r\nC:\\disc.iso\r\nNothing was copied.")});
        // Gives up the F: of the second round, so that it does not stay held after the test; the
        // first round comes here with nothing held.
        modMain::ReleaseMountedDrive();
    }
}

}  // namespace
