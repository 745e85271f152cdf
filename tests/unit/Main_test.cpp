#include <gtest/gtest.h>

#include "src/ExitCodes.h"
#include "src/modHelp.h"
#include "src/modMain.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_app.h"
#include "tests/fake/fake_msgbox.h"
#include "tests/fake/fake_window.h"
#include "ui/frmMain.h"

namespace {

// Runs Main with a command line; returns the exit code, -1 when Main returned
// for the window face, -2 when it returned for none.
int RunMain(const std::wstring& commandLine) {
    fake::ResetAll();
    fake::App().commandLine = commandLine;
    try {
        return modMain::Main(frmMain::Handle) ? -1 : -2;
    } catch (const fake::ProgramEnded& ended) {
        return ended.exitCode;
    }
}

// The window face is the caller's to show: Main itself makes no window.
TEST(Main, EmptyCommandLineAsksForTheWindowAndReturns) {
    EXPECT_EQ(RunMain(L""), -1);
    EXPECT_TRUE(fake::Windows().windows.empty());
    EXPECT_TRUE(fake::MsgBoxes().shown.empty());
}

TEST(Main, HelpSwitchShowsOnlyTheUsageAndEnds) {
    // The third line carries full run arguments after the switch, and must still give just the
    // usage.
    for (const std::wstring commandLine : {L"/?", L"\"/?\"", L"/? a.iso D:\\out E:"}) {
        EXPECT_EQ(RunMain(commandLine), ExitOk) << commandLine.size();
        ASSERT_EQ(fake::MsgBoxes().shown.size(), 1u);
        EXPECT_EQ(fake::MsgBoxes().shown[0], fake::PlainBox(modHelp::UsageText()));
    }
}

TEST(ReportUncaughtError, ShowsNumberAndDescriptionWithErrorIcon) {
    fake::ResetAll();
    try {
        modMain::ReportUncaughtError(AppError{53, L"File not found"});
        // Reached only when the call returns, which it must not do.
        FAIL() << "returned";
    } catch (const fake::ProgramEnded& ended) {
        EXPECT_EQ(ended.exitCode, ExitUncaughtError);
    }
    ASSERT_EQ(fake::MsgBoxes().shown.size(), 1u);
    EXPECT_EQ(fake::MsgBoxes().shown[0], (fake::ShownBox{L"Run-time error '53':\r\n\r\nFile not found", L"kavrolt",
                                                         platform::MsgButtons::Ok, platform::MsgIcon::Error}));
}

// An error after the last window closed (its quit waiting) is still reported where a person sees it.
TEST(ReportUncaughtError, IsSeenAlsoAfterTheLastWindowHasClosed) {
    fake::ResetAll();
    fake::MsgBoxes().quitPending = true;
    try {
        modMain::ReportUncaughtError(AppError{53, L"File not found"});
    } catch (const fake::ProgramEnded& ended) {
        EXPECT_EQ(ended.exitCode, ExitUncaughtError);
    }
    EXPECT_EQ(fake::MsgBoxes().shown.size(), 1u);
}

}  // namespace
