/*
 * Checks how platform::RunReportingUncaughtErrors turns whatever a body throws into one AppError
 * and passes it to the installed report. The fixture installs a report that stores the error in a
 * shared vector and then throws, so control comes back to the test while the process lives on. Two
 * tests swap in other reports: one to see the process die, the other to run the program's own
 * report against the fake message boxes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/error.h"
#include "src/ExitCodes.h"
#include "src/modMain.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_app.h"
#include "tests/fake/fake_msgbox.h"

namespace {

std::vector<AppError> reported;

// Stands in for the program's report: it must not return, so it leaves by throwing.
struct Reported {};
void RecordingReport(const AppError& error) {
    reported.push_back(error);
    throw Reported{};
}

class UncaughtError : public ::testing::Test {
protected:
    // The vector outlives a single test, so it is emptied before the recording report goes in.
    void SetUp() override {
        reported.clear();
        platform::SetUncaughtErrorReport(RecordingReport);
    }
    void TearDown() override { platform::SetUncaughtErrorReport(nullptr); }
};

TEST_F(UncaughtError, WhatEscapesReachesTheReportAsTheProgramsError) {
    struct Case {
        const char* name;
        std::function<void()> body;
        std::int32_t number;
        std::wstring description;
    };
    // std::bad_alloc is itself a std::exception, so its row shows that it keeps number 7 and does
    // not fall under the general 51.
    const Case cases[] = {
        {"the program's own error, as it is", [] { RaiseError(76, L"Path not found"); }, 76, L"Path not found"},
        {"out of memory", [] { throw std::bad_alloc(); }, 7, L"Out of memory"},
        {"a standard exception, with its text", [] { throw std::runtime_error("map::at"); }, 51,
         L"Internal error: map::at"},
        {"anything else", [] { throw 3; }, 51, L"Internal error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the second case would find two entries and fail the size check.
        reported.clear();
        EXPECT_THROW(platform::RunReportingUncaughtErrors(c.body), Reported);
        // An ASSERT, because reported[0] below must not be read from an empty vector.
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].number, c.number);
        EXPECT_EQ(reported[0].description, c.description);
    }
}

TEST_F(UncaughtError, BodyThatEndsWellReportsNothing) {
    bool ran = false;
    platform::RunReportingUncaughtErrors([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(reported.empty());
}

TEST_F(UncaughtError, ProcessEndsWhenTheReportReturnsOrIsMissing) {
    // Each EXPECT_DEATH runs its statement in a child process, so the test itself survives to try
    // the missing report next.
    platform::SetUncaughtErrorReport([](const AppError&) {});
    EXPECT_DEATH(platform::RunReportingUncaughtErrors([] { RaiseError(5, L"Access denied."); }), "");
    platform::SetUncaughtErrorReport(nullptr);
    EXPECT_DEATH(platform::RunReportingUncaughtErrors([] { RaiseError(5, L"Access denied."); }), "");
}

TEST_F(UncaughtError, ProgramsReportShowsTheNumberedBoxAndEnds) {
    fake::ResetAll();
    platform::SetUncaughtErrorReport(modMain::ReportUncaughtError);
    try {
        platform::RunReportingUncaughtErrors([] { throw std::bad_alloc(); });
        FAIL() << "returned";
    } catch (const fake::ProgramEnded& ended) {
        EXPECT_EQ(ended.exitCode, ExitUncaughtError);
    }
    ASSERT_EQ(fake::MsgBoxes().shown.size(), 1u);
    EXPECT_EQ(fake::MsgBoxes().shown[0], (fake::ShownBox{L"Run-time error '7':\r\n\r\nOut of memory", L"kavrolt",
                                                         platform::MsgButtons::Ok, platform::MsgIcon::Error}));
}

}  // namespace
