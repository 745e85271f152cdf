/*
 * Drives modBrowse4Files through a faked open dialog, faked hooks and faked window placement, and
 * checks the request it sends, the selection it returns and where its hooks move the dialog. A
 * test scripts the user through UserAnswers or UserCancels, calls BrowseForFiles, BrowseForIso or
 * the form's button, then reads back what the fakes recorded. The module keeps its dialog record,
 * the last pick, the hook handle and the hook's owner in globals, so one call affects the next.
 * Some tests rely on that carry-over, while the table-driven ones call SetUp again to begin each
 * case clean.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "src/modBrowse4Files.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_app.h"
#include "tests/fake/fake_hooks.h"
#include "tests/fake/fake_msgbox.h"
#include "tests/fake/fake_opendialog.h"
#include "tests/fake/fake_placement.h"
#include "tests/fake/fake_window.h"
#include "ui/frmMain.h"

namespace {

using namespace std::string_literals;
using modBrowse4Files::FileSelection;
using platform::OpenFileRecord;

// Differs from the 0x42 and 0x55 used as other windows below, so a recorded move shows which
// window was meant.
constexpr platform::WindowHandle DialogWindow = 0x99;

class Browse4Files : public ::testing::Test {
protected:
    // The fakes and the module's globals outlive a test object, so both are put back here. Loops
    // over case tables also call this by hand; without it a longer answer from one case would
    // remain behind a shorter one in the file buffer, and recorded moves would pile up.
    void SetUp() override {
        fake::ResetAll();
        modBrowse4Files::OpenDialog = {};
        modBrowse4Files::PickedIsoPath.clear();
        modBrowse4Files::HookHandle = 0;
        modBrowse4Files::HookOwner = 0;
    }
};

// What the dialog does on OK: writes its answer over the start of the
// buffers and leaves the rest of them as it found them.
struct Answer {
    std::wstring file;  // NULs included
    // Zero-based position of the file name within the path: 10 for C:\images\disc.iso, 3 for
    // D:\disc.iso. Several leaves it at 0.
    std::uint16_t fileOffset = 0;
    std::wstring title;  // empty: the title buffer is not touched (several files)
    std::uint32_t filterIndex = 1;
};

// Replaces any earlier script. The lambda owns a copy of the answers and its own position, so the
// caller's vector may be temporary. Each dialog takes one answer, and once they run out every
// further dialog counts as cancelled.
void UserAnswers(std::vector<Answer> answers) {
    fake::OpenDialogs().user = [answers, next = std::size_t{0}](OpenFileRecord& record) mutable {
        if (next >= answers.size()) return false;
        const Answer& answer = answers[next++];
        // Overwrites as many characters as the answer has and keeps the tail, so text from an
        // earlier dialog stays behind the new answer when the buffer is longer.
        record.lpstrFile.replace(0, answer.file.size(), answer.file);
        record.nFileOffset = answer.fileOffset;
        // The extra character is the closing NUL; the spaces after it stay in place.
        if (!answer.title.empty()) record.lpstrFileTitle.replace(0, answer.title.size() + 1, answer.title + L'\0');
        record.nFilterIndex = answer.filterIndex;
        return true;
    };
}

// Several files: the title buffer stays blank.
Answer Several(const std::wstring& list) { return {list, 0, L"", 1}; }

void UserCancels() {
    fake::OpenDialogs().user = [](OpenFileRecord&) { return false; };
}

// The answer of a multi-selection: the folder and the names, each closed by a NUL, plus one more.
std::wstring NameList(const std::wstring& folder, const std::vector<std::wstring>& names) {
    std::wstring list = folder + L'\0';
    for (const auto& name : names) list += name + L'\0';
    return list + L'\0';
}

TEST_F(Browse4Files, FirstDialogGetsTheIsoRequest) {
    fake::App().programFolder = L"C:\\Program Files\\kv tool";
    modBrowse4Files::BrowseForIso(0x42);
    EXPECT_TRUE(fake::Windows().windows.empty()) << "the owner is the caller's";

    ASSERT_EQ(fake::OpenDialogs().requests.size(), 1u);
    const OpenFileRecord& r = fake::OpenDialogs().requests[0];
    EXPECT_EQ(r.lStructSize, 76u);
    EXPECT_EQ(r.hwndOwner, 0x42u);
    EXPECT_EQ(r.hInstance, 0u);
    // The s suffix keeps the length of the literal. A plain literal would be compared up to its
    // first NUL, and the pairs after it would go unchecked.
    EXPECT_EQ(r.lpstrFilter, L"ISO Files (*.iso)\0*.iso\0All Files (*.*)\0*.*\0\0"s);
    EXPECT_EQ(r.lpstrCustomFilter, 0u);
    EXPECT_EQ(r.nMaxCustFilter, 0u);
    EXPECT_EQ(r.nFilterIndex, 0u);
    EXPECT_EQ(r.lpstrFile, std::wstring(2048, L'\0'));  // an empty starting name
    EXPECT_EQ(r.nMaxFile, 2048u);
    EXPECT_EQ(r.lpstrFileTitle, std::wstring(2048, L' '));
    EXPECT_EQ(r.nMaxFileTitle, 2048u);
    // The folder was set without a closing backslash, so the module has to add it.
    EXPECT_EQ(r.lpstrInitialDir, L"C:\\Program Files\\kv tool\\");
    EXPECT_EQ(r.lpstrTitle, L"(compressed or uncompressed)");
    EXPECT_EQ(r.Flags, 0x382204u);
    EXPECT_EQ(r.lpstrDefExt, 0u);
    EXPECT_EQ(r.lCustData, 0);
    EXPECT_EQ(r.lpfnHook, 0u);
    EXPECT_EQ(r.lpTemplateName, 0u);
}

TEST_F(Browse4Files, InstallsTheCentringHookForTheOwner) {
    constexpr platform::WindowHandle owner = 0x42;
    // The instance expected on the installed hook is read from this entry for the owner window.
    fake::Hooks().windowLongs[{owner, -6}] = 0x00400000;
    for (const bool onOwner : {true, false}) {
        SCOPED_TRACE(onOwner);
        // SetUp does not run between the two rounds, so the first round's hook is dropped to keep
        // the count at one.
        fake::Hooks().installed.clear();
        modBrowse4Files::BrowseForFiles(owner, onOwner);
        ASSERT_EQ(fake::Hooks().installed.size(), 1u);
        const fake::InstalledHook& hook = fake::Hooks().installed[0];
        EXPECT_EQ(hook.hookType, 5);
        EXPECT_EQ(hook.procedure, onOwner ? &modBrowse4Files::CenterOnOwnerHook : &modBrowse4Files::CenterOnScreenHook);
        EXPECT_EQ(hook.instance, 0x00400000u);
        EXPECT_EQ(hook.threadId, fake::Hooks().threadId);
        EXPECT_EQ(modBrowse4Files::HookHandle, hook.handle);
        EXPECT_EQ(modBrowse4Files::HookOwner, owner);
    }
}

TEST_F(Browse4Files, AnswerBecomesSelectionAndPick) {
    struct Case {
        const char* name;
        Answer answer;
        // Expected with a closing backslash in every case. The dialog's list has none after
        // C:\images but does have one after D:\, so the separator must be added without doubling
        // it.
        std::wstring folder;
        std::vector<std::wstring> names;
        // The folder plus the first name in the dialog's order: b.iso is picked although a.iso
        // sorts before it.
        std::wstring picked;
    };
    const std::vector<Case> cases = {
        {"single file",
         {L"C:\\images\\disc.iso\0"s, 10, L"disc.iso"},
         L"C:\\images\\",
         {L"disc.iso"},
         L"C:\\images\\disc.iso"},
        {"drive root", {L"D:\\disc.iso\0"s, 3, L"disc.iso"}, L"D:\\", {L"disc.iso"}, L"D:\\disc.iso"},
        {"name without .iso",
         {L"C:\\images\\notes.txt\0"s, 10, L"notes.txt"},
         L"C:\\images\\",
         {L"notes.txt"},
         L"C:\\images\\notes.txt"},
        {"three files",
         Several(NameList(L"C:\\images", {L"b.iso", L"a.iso", L"c d.iso"})),
         L"C:\\images\\",
         {L"b.iso", L"a.iso", L"c d.iso"},
         L"C:\\images\\b.iso"},
        {"several files in a drive root",
         Several(NameList(L"D:\\", {L"a.iso", L"b.iso"})),
         L"D:\\",
         {L"a.iso", L"b.iso"},
         L"D:\\a.iso"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // One answer for BrowseForFiles and one for BrowseForIso, since each opens its own dialog.
        UserAnswers({c.answer, c.answer});
        const FileSelection selection = modBrowse4Files::BrowseForFiles(0x42, true);
        EXPECT_FALSE(selection.Cancelled);
        EXPECT_EQ(selection.Folder, c.folder);
        EXPECT_EQ(selection.FileNames, c.names);
        EXPECT_EQ(selection.Count, static_cast<std::int16_t>(c.names.size()));

        modBrowse4Files::BrowseForIso(frmMain::Handle());
        EXPECT_EQ(modBrowse4Files::PickedIsoPath, c.picked);
    }
}

TEST_F(Browse4Files, CancelGivesAnEmptySelection) {
    UserCancels();
    const FileSelection selection = modBrowse4Files::BrowseForFiles(0x42, true);
    EXPECT_TRUE(selection.Cancelled);
    EXPECT_EQ(selection.Count, 0);
    EXPECT_TRUE(selection.FileNames.empty());
    EXPECT_EQ(selection.Folder, L"");
}

TEST_F(Browse4Files, SelectionsTheBufferWalkCannotHold) {
    std::vector<std::wstring> twoHundred(200, L"x.iso");
    // The limit is 200 names; one more ends in error 9 instead of a shortened list.
    std::vector<std::wstring> twoHundredOne(201, L"x.iso");
    // 110 names of 300 characters take the list past position 32767.
    std::vector<std::wstring> longNames(110, std::wstring(296, L'n') + L".iso");
    // Lists whose closing NUL stands at position 32767 and at 32768.
    const std::wstring folder = L"C:\\images";
    // The folder has 9 characters, so fill is 32767 - 10 - 2 = 32755. Positions here count from
    // one, which makes the size of the list the position of its closing NUL.
    const std::size_t fill = 32767 - (folder.size() + 1) - 2;  // one name, its NUL and the closing NUL
    const std::wstring fitting = NameList(folder, {std::wstring(fill, L'f')});
    const std::wstring oneTooLong = NameList(folder, {std::wstring(fill + 1, L'f')});
    ASSERT_EQ(fitting.size(), 32767u);

    struct Case {
        const char* name;
        std::wstring list;
        int errorNumber;  // 0: read whole
    };
    const std::vector<Case> cases = {
        {"200 names", NameList(folder, twoHundred), 0},
        {"201 names", NameList(folder, twoHundredOne), 9},
        {"names past position 32767", NameList(folder, longNames), 6},
        {"closing NUL at 32767", fitting, 0},
        {"closing NUL at 32768", oneTooLong, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The longest list is 10 + 110 * 301 + 1 = 33121 characters, more than the 2048 a first
        // call would provide.
        modBrowse4Files::OpenDialog.lpstrFile = std::wstring(40000, L' ');  // room for the answer
        UserAnswers({Several(c.list)});
        if (c.errorNumber == 0) {
            EXPECT_NO_THROW(modBrowse4Files::BrowseForFiles(0x42, true));
            continue;
        }
        try {
            modBrowse4Files::BrowseForFiles(0x42, true);
            ADD_FAILURE() << "no error";
        } catch (const AppError& error) {
            EXPECT_EQ(error.number, c.errorNumber);
            EXPECT_EQ(error.description, c.errorNumber == 9 ? L"Subscript out of range" : L"Overflow");
        }

        // The picker swallows the error and keeps the earlier pick.
        modBrowse4Files::PickedIsoPath = L"C:\\earlier.iso";
        // The first call used up the only answer. Without a new one this dialog would count as
        // cancelled, and the earlier pick would survive without the error ever being raised.
        UserAnswers({Several(c.list)});
        EXPECT_NO_THROW(modBrowse4Files::BrowseForIso(frmMain::Handle()));
        EXPECT_EQ(modBrowse4Files::PickedIsoPath, L"C:\\earlier.iso");
    }
}

TEST_F(Browse4Files, BufferKeepsItsTextAndGrowsEachCall) {
    const std::wstring firstAnswer = L"C:\\images\\disc.iso\0"s;
    // A single answer, so the second and third dialogs are cancelled.
    UserAnswers({{firstAnswer, 10, L"disc.iso", 2}});
    modBrowse4Files::BrowseForIso(frmMain::Handle());  // picked
    modBrowse4Files::BrowseForIso(frmMain::Handle());  // cancelled
    modBrowse4Files::BrowseForIso(frmMain::Handle());  // cancelled

    const auto& requests = fake::OpenDialogs().requests;
    ASSERT_EQ(requests.size(), 3u);
    const std::wstring growth(2048, L'\0');
    // The answer is 19 characters with its NUL, and the remaining 2029 keep the NULs they started
    // with.
    const std::wstring afterPick = firstAnswer + std::wstring(2048 - firstAnswer.size(), L'\0');
    EXPECT_EQ(requests[1].lpstrFile, afterPick + growth);
    EXPECT_EQ(requests[2].lpstrFile, afterPick + growth + growth);
    EXPECT_EQ(requests[1].nMaxFile, 4096u);
    // Three calls of 2048 each: a cancelled dialog makes the buffer grow just as a pick does.
    EXPECT_EQ(requests[2].nMaxFile, 6144u);
    // The next dialog starts with the pair the user chose last, and a fresh title buffer.
    EXPECT_EQ(requests[1].nFilterIndex, 2u);
    EXPECT_EQ(requests[2].nFilterIndex, 2u);
    EXPECT_EQ(requests[1].lpstrFileTitle, std::wstring(2048, L' '));
    EXPECT_EQ(modBrowse4Files::PickedIsoPath, L"C:\\images\\disc.iso");
}

TEST_F(Browse4Files, TheBrowseButtonWritesThePickIntoTheTextBox) {
    frmMain::Show();
    const auto textBox = fake::ControlByKind(platform::ControlKind::TextBox);
    // Looks the button up on each call, so it reports the state at that moment.
    const auto mountEnabled = [] { return fake::Control(fake::ControlByText(L"&Mount")).layout.enabled; };

    // Cancel before any pick leaves the box alone.
    fake::Type(textBox, L"typed.iso");
    // PickedIsoPath is still empty here, which is what separates this cancel from the one at the
    // end of the test.
    UserCancels();
    fake::Click(L"...");
    EXPECT_EQ(frmMain::IsoImageText(), L"typed.iso");

    // The pick goes into the box, and Text changed decides about Mount.
    UserAnswers({{L"C:\\images\\notes.txt\0"s, 10, L"notes.txt"}, {L"C:\\images\\disc.iso\0"s, 10, L"disc.iso"}});
    fake::Click(L"...");
    EXPECT_EQ(frmMain::IsoImageText(), L"C:\\images\\notes.txt");
    EXPECT_FALSE(mountEnabled());
    fake::Click(L"...");
    EXPECT_EQ(frmMain::IsoImageText(), L"C:\\images\\disc.iso");
    EXPECT_TRUE(mountEnabled());

    // Cancel after a pick writes the earlier pick again, over what was typed since.
    fake::Type(textBox, L"typed");
    // Typing alone disables Mount, so the later check proves that writing the pick back enabled it
    // again.
    EXPECT_FALSE(mountEnabled());
    UserCancels();
    fake::Click(L"...");
    EXPECT_EQ(frmMain::IsoImageText(), L"C:\\images\\disc.iso");
    EXPECT_TRUE(mountEnabled());
    EXPECT_TRUE(fake::MsgBoxes().shown.empty());
}

TEST_F(Browse4Files, DialogIsCentredOverTheMainWindowWhenItActivates) {
    const platform::WindowHandle owner = frmMain::Handle();
    fake::Placement().rects[owner] = {100, 120, 591, 247};
    fake::Placement().rects[DialogWindow] = {0, 0, 562, 420};
    // Plays the system's part by calling the hook from inside the dialog, while the handle and
    // owner set by BrowseForIso are in force. Returning false shows that centring does not depend
    // on a pick.
    fake::OpenDialogs().user = [](OpenFileRecord&) {
        // The system's calls while the dialog is created and shown.
        for (const std::int32_t code : {3, 9, 5}) modBrowse4Files::CenterOnOwnerHook(code, DialogWindow, 0);
        return false;
    };
    modBrowse4Files::BrowseForIso(frmMain::Handle());
    // A single move although three codes were sent: 3 and 9 do nothing, 5 centres. The owner is
    // 491 wide and the dialog 562, so x is 100 + (491 - 562) / 2 = 64.5, rounded to 64; y is 120 +
    // (127 - 420) / 2 = -26.5, rounded to -26.
    EXPECT_EQ(fake::Placement().moves, (std::vector<fake::WindowMove>{{DialogWindow, 0, 64, -26, 0, 0, 0x15}}));
    EXPECT_EQ(fake::Hooks().removed, std::vector<platform::HookHandle>{fake::Hooks().installed.at(0).handle});
}

// Rectangles are left, top, right, bottom; x and y are the expected new top left corner. The
// screen cases leave owner empty because that hook centres on the screen size.
struct CentringCase {
    const char* name;
    platform::WindowRect owner;
    platform::WindowRect dialog;
    std::int32_t x, y;
};

// Halves go to the even neighbour, so 64.5 gives 64 while 65.5 gives 66. Negative results follow
// the same rule: -3000 + (1000 - 201) / 2 = -2600.5 becomes -2600. The result is not pulled back
// onto the screen.
TEST_F(Browse4Files, CenterOnOwnerRoundsHalfToEven) {
    const std::vector<CentringCase> cases = {
        {"64.5 and -26.5", {100, 120, 591, 247}, {0, 0, 562, 420}, 64, -26},
        {"65.5", {101, 120, 592, 247}, {0, 0, 562, 420}, 66, -26},
        {"whole numbers", {0, 0, 800, 600}, {500, 500, 700, 600}, 300, 250},
        {"dialog far off screen", {-3000, -2000, -2000, -1500}, {0, 0, 201, 101}, -2600, -1800},
    };
    for (const CentringCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // No dialog is opened here, so the test sets the two globals that the hook reads.
        modBrowse4Files::HookOwner = 0x42;
        modBrowse4Files::HookHandle = 0x7777;
        fake::Placement().rects[0x42] = c.owner;
        fake::Placement().rects[DialogWindow] = c.dialog;
        EXPECT_EQ(modBrowse4Files::CenterOnOwnerHook(5, DialogWindow, 0), 0);
        EXPECT_EQ(fake::Placement().moves, (std::vector<fake::WindowMove>{{DialogWindow, 0, c.x, c.y, 0, 0, 0x15}}));
        EXPECT_EQ(fake::Hooks().removed, std::vector<platform::HookHandle>{0x7777});
    }
}

// Works from the dialog's size, not its present place: 10 to 571 is 561 wide, and (1024 - 561) / 2
// = 231.5 becomes 232. A dialog wider than the screen gets a negative x, (1024 - 1100) / 2 = -38.
TEST_F(Browse4Files, CenterOnScreenRoundsHalfToEven) {
    const std::vector<CentringCase> cases = {
        {"230.5", {}, {0, 0, 563, 420}, 230, 174},
        {"231.5 and 173.5", {}, {10, 10, 571, 431}, 232, 174},
        {"larger than the screen", {}, {0, 0, 1100, 800}, -38, -16},
    };
    for (const CentringCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        modBrowse4Files::HookHandle = 0x7777;
        fake::Placement().screen = {1024, 768};
        fake::Placement().rects[DialogWindow] = c.dialog;
        EXPECT_EQ(modBrowse4Files::CenterOnScreenHook(5, DialogWindow, 0), 0);
        EXPECT_EQ(fake::Placement().moves, (std::vector<fake::WindowMove>{{DialogWindow, 0, c.x, c.y, 0, 0, 0x15}}));
        EXPECT_EQ(fake::Hooks().removed, std::vector<platform::HookHandle>{0x7777});
    }
}

TEST_F(Browse4Files, OtherHookCodesPassUntouched) {
    fake::Placement().rects[DialogWindow] = {0, 0, 562, 420};
    for (std::int32_t code = 0; code <= 9; ++code) {
        if (code == 5) continue;
        EXPECT_EQ(modBrowse4Files::CenterOnOwnerHook(code, DialogWindow, 0), 0) << code;
        EXPECT_EQ(modBrowse4Files::CenterOnScreenHook(code, DialogWindow, 0), 0) << code;
    }
    // Removal is tied to code 5 as well; a hook that removed itself on an earlier code would be
    // gone before the dialog activates.
    EXPECT_TRUE(fake::Placement().moves.empty());
    EXPECT_TRUE(fake::Hooks().removed.empty());
}

TEST_F(Browse4Files, HookOfADialogThatNeverActivatedActsOnTheNextWindow) {
    fake::Placement().rects[0x42] = {0, 0, 400, 200};
    fake::Placement().rects[0x55] = {0, 0, 100, 100};
    UserCancels();  // fails without ever activating
    // The hook is removed from within its own handling of code 5, not when BrowseForFiles returns.
    // With no activation it stays installed, and HookOwner and HookHandle keep their values.
    modBrowse4Files::BrowseForFiles(0x42, true);
    EXPECT_TRUE(fake::Hooks().removed.empty());

    modBrowse4Files::CenterOnOwnerHook(5, 0x55, 0);
    // Centred over the owner remembered from the cancelled call: (400 - 100) / 2 = 150 and (200 -
    // 100) / 2 = 50.
    EXPECT_EQ(fake::Placement().moves, (std::vector<fake::WindowMove>{{0x55, 0, 150, 50, 0, 0, 0x15}}));
    EXPECT_EQ(fake::Hooks().removed, std::vector<platform::HookHandle>{modBrowse4Files::HookHandle});
}

}  // namespace
