/*
 * Exercises the main window against a fake platform layer, reading the results from what the fakes
 * recorded. The fixture resets the fakes before each test, so each test brings up its own window
 * by calling into frmMain, and only then looks controls up by kind or caption. Typing and clicking
 * go through the fakes, so the window's own handlers decide what is enabled or shown.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/modHelp.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_msgbox.h"
#include "tests/fake/fake_window.h"
#include "ui/frmMain.h"

namespace {

using platform::ControlKind;

struct ExpectedControl {
    ControlKind kind;
    std::wstring text;
    platform::TwipsRect place;
    bool enabled;
};

// Compares edge by edge with non-fatal checks, so one run shows each number that is off.
void ExpectPlace(const platform::TwipsRect& actual, const platform::TwipsRect& expected) {
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
}

class FrmMain : public ::testing::Test {
protected:
    void SetUp() override { fake::ResetAll(); }

    static platform::ControlHandle TextBox() { return fake::ControlByKind(ControlKind::TextBox); }
    static platform::ControlHandle DriveBox() { return fake::ControlByKind(ControlKind::DropDownCombo); }
    // The caption has to include its ampersand, as in L"&Mount", because the button is found by
    // its text.
    static bool Enabled(const std::wstring& caption) {
        return fake::Control(fake::ControlByText(caption)).layout.enabled;
    }
};

TEST_F(FrmMain, WindowHasTheControlsInTabOrderWithPlacesAndStartingState) {
    frmMain::Show();
    const fake::FakeWindow& window = fake::Window(fake::LiveWindow());
    EXPECT_EQ(window.caption, L"kavrolt");
    EXPECT_EQ(window.clientWidthTwips, 7275);
    EXPECT_EQ(window.clientHeightTwips, 1500);
    EXPECT_TRUE(window.visible);

    // Rows stand in tab order and are matched by index, so moving a control in the window means
    // moving its row here. Places are left, top, width, height in twips.
    const std::vector<ExpectedControl> expected{
        {ControlKind::PushButton, L"&Mount", {240, 240, 1215, 495}, false},
        {ControlKind::PushButton, L"&Unmount", {1680, 240, 1215, 495}, false},
        {ControlKind::TextBox, L"", {1080, 960, 3615, 285}, true},
        {ControlKind::PushButton, L"...", {480, 960, 375, 255}, true},
        {ControlKind::DropDownCombo, L"*", {5040, 960, 615, 315}, true},
        {ControlKind::PushButton, L"&Extract", {3120, 240, 1215, 495}, false},
        {ControlKind::PushButton, L"E&xit", {4560, 240, 1215, 495}, true},
        {ControlKind::PushButton, L"&Help", {5880, 240, 1215, 495}, true},
    };
    // Fatal on purpose: the loop below indexes both lists by the same i.
    ASSERT_EQ(window.controls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const platform::ControlSpec& layout = fake::Control(window.controls[i]).layout;
        EXPECT_EQ(layout.kind, expected[i].kind);
        ExpectPlace(layout.place, expected[i].place);
        EXPECT_EQ(layout.enabled, expected[i].enabled);
        // The combo's L"*" above is never compared; its list is tested separately.
        if (layout.kind != ControlKind::DropDownCombo) {
            EXPECT_EQ(layout.text, expected[i].text);
        }
    }
}

TEST_F(FrmMain, DriveBoxListsStarThenEveryLetter) {
    frmMain::Show();
    const std::vector<std::wstring>& items = fake::Control(DriveBox()).layout.items;
    // One star plus 26 letters, so A: is at index 1, C: at 3 and Z: at 26.
    ASSERT_EQ(items.size(), 27u);
    EXPECT_EQ(items.front(), L"*");
    EXPECT_EQ(items[1], L"A:");
    EXPECT_EQ(items[3], L"C:");
    EXPECT_EQ(items.back(), L"Z:");
}

// In any case: Windows does not tell ".ISO" from ".iso".
TEST_F(FrmMain, MountIsEnabledExactlyWhenTheTextHoldsDotIso) {
    frmMain::Show();
    struct Case {
        std::wstring text;
        bool mountEnabled;
    };
    const std::vector<Case> cases{
        {L"D:\\images\\disc.iso", true},
        {L"D:\\images\\disc.ISO", true},
        {L"x.iso.bak", true},
        {L".iso", true},
        {L"disc.Iso", true},
        {L"", false},
        {L"disc.is", false},
        {L"disc iso", false},
        {L"disc.isO.zip", true},
        {L"disc.ixo", false},
    };
    // All cases go through one window, so the empty text after L"disc.Iso" also shows that Mount
    // is disabled again, not merely left disabled.
    for (const Case& c : cases) {
        fake::Type(TextBox(), c.text);
        EXPECT_EQ(Enabled(L"&Mount"), c.mountEnabled) << std::string(c.text.begin(), c.text.end());
    }
}

// Show is not called here: setting the text must itself bring the window into being.
TEST_F(FrmMain, SetIsoImageTextFiresTextChangedLikeTyping) {
    frmMain::SetIsoImageText(L"C:\\a b\\disc.iso");
    EXPECT_EQ(frmMain::IsoImageText(), L"C:\\a b\\disc.iso");
    EXPECT_TRUE(Enabled(L"&Mount"));
    frmMain::SetIsoImageText(L"");
    EXPECT_FALSE(Enabled(L"&Mount"));
}

TEST_F(FrmMain, HelpShowsTheUsage) {
    frmMain::Show();
    fake::Click(L"&Help");
    ASSERT_EQ(fake::MsgBoxes().shown.size(), 1u);
    EXPECT_EQ(fake::MsgBoxes().shown[0], fake::PlainBox(modHelp::UsageText()));
}

TEST_F(FrmMain, AskingForTheHandleCreatesTheWindowHiddenOnce) {
    const platform::WindowHandle handle = frmMain::Handle();
    EXPECT_EQ(frmMain::Handle(), handle);
    ASSERT_EQ(fake::Windows().windows.size(), 1u);
    EXPECT_FALSE(fake::Window(handle).visible);
    // Show must reveal the window Handle already made; a second one would raise the count to 2.
    frmMain::Show();
    EXPECT_EQ(fake::Windows().windows.size(), 1u);
    EXPECT_TRUE(fake::Window(handle).visible);
}

}  // namespace
