/*
 * Runs the program's entry point against the fake platform and checks how it ends. A run that ends
 * the program throws fake::ProgramEnded, which is caught for its exit code, while a plain return
 * means the window stays open. The fakes then tell what the user saw.
 */
#include <gtest/gtest.h>

#include "src/ExitCodes.h"
#include "src/modHelp.h"
#include "src/modMain.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_app.h"
#include "tests/fake/fake_msgbox.h"
#include "tests/fake/fake_window.h"

namespace {

// Runs Main with a command line; returns the exit code, or -1 when Main returned.
int RunMain(const std::wstring& commandLine) {
    // The reset comes before the command line is set, and lets a test that calls this in a loop
    // expect exactly one box per pass.
    fake::ResetAll();
    fake::App().commandLine = commandLine;
    try {
        modMain::Main();
        return -1;
    } catch (const fake::ProgramEnded& ended) {
        return ended.exitCode;
    }
}

TEST(Main, EmptyCommandLineShowsTheWindowAndReturns) {
    EXPECT_EQ(RunMain(L""), -1);
    ASSERT_EQ(fake::Windows().windows.size(), 1u);
    EXPECT_EQ(fake::Windows().windows[0].caption, L"kavrolt");
    EXPECT_TRUE(fake::Windows().windows[0].visible);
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

}  // namespace
