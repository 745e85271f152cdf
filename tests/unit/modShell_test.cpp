/*
 * Drives ShellAndWait and RunToolAndWait against a fake process layer that logs the calls and
 * plays back scripted exit-code reads. The expected path is to start the program, open a query
 * handle by process id and close the start's handle, then to read the exit code, pump messages,
 * sleep 100 ms and read the timer until the code is not 259 or the time-out has passed. Some tests
 * compare the full log, so the order of calls matters, and others count the polls in it. The fake
 * state is shared, so the fixture resets it before each test.
 */
#include <gtest/gtest.h>

#include <optional>

#include "src/modShell.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_process.h"

namespace {

using Log = std::vector<std::wstring>;
using Reads = std::vector<std::optional<std::uint32_t>>;

const std::wstring Tool = L"\"C:\\kavrolt\\filedisk.exe\" /umount E:";
const std::wstring OpenForQuery = L"open 1024 inherit 0 pid 100";

int Count(const Log& log, const std::wstring& entry) {
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& line : log) n += line == entry;
    return n;
}

class ShellAndWaitTest : public ::testing::Test {
protected:
    void SetUp() override { fake::ResetAll(); }
    // This runs after each test, so the time-out and failure paths are held to closing their
    // handles as well.
    void TearDown() override { EXPECT_TRUE(fake::Processes().openHandles.empty()) << "a process handle was left open"; }
    // A reference to the shared fake, so what a test sets here is what ShellAndWait meets.
    fake::ProcessState& processes = fake::Processes();
};

TEST_F(ShellAndWaitTest, ProcessThatEndsAtOnceStillWaitsOnePoll) {
    // On success the error text must stay as the caller passed it, so it starts with a text that
    // can be recognised.
    std::wstring errorText = L"as passed";
    EXPECT_TRUE(modShell::ShellAndWait(Tool, modShell::HiddenWindow, errorText, modShell::ToolTimeout));
    EXPECT_EQ(errorText, L"as passed");
    // The start's own handle is held until the query handle is open, then let go.
    EXPECT_EQ(processes.log, (Log{L"start " + Tool + L" show 0", OpenForQuery, L"close 8", L"timer", L"exit 9", L"pump",
                                  L"sleep 100", L"timer", L"close 9"}));
}

TEST_F(ShellAndWaitTest, PassesTheWindowStyleThrough) {
    std::wstring errorText;
    modShell::ShellAndWait(L"x.exe", 7, errorText, 1000);
    EXPECT_EQ(processes.log.at(0), L"start x.exe show 7");
}

TEST_F(ShellAndWaitTest, ExitCodeReadsDecideHowLongItPolls) {
    struct Case {
        const char* name;
        Reads reads;
        int polls;
    };
    // The reads are used in order, one per poll, and the poll whose read ends the wait still pumps
    // and sleeps: 259, 259, 259, 1 gives 4. A failed read leaves the code as it was, so it ends
    // the wait while the code is still the initial 0, but goes on waiting after a 259.
    const Case cases[] = {
        {"running for three reads", {259u, 259u, 259u, 1u}, 4},
        {"first read fails: code stays 0", {std::nullopt}, 1},
        {"a failed read keeps the last code", {259u, std::nullopt, std::nullopt, 0u}, 4},
        {"any code but 259 ends the wait", {259u, 0xFFFFFFFFu}, 2},
    };
    for (const auto& c : cases) {
        fake::ResetAll();
        // The second member is true where opening the process has to fail.
        processes.processes = {{c.reads, false}};
        std::wstring errorText = L"kept";
        EXPECT_TRUE(modShell::ShellAndWait(Tool, 0, errorText, modShell::ToolTimeout)) << c.name;
        EXPECT_EQ(errorText, L"kept") << c.name;
        EXPECT_EQ(Count(processes.log, L"sleep 100"), c.polls) << c.name;
        EXPECT_EQ(Count(processes.log, L"pump"), c.polls) << c.name;
    }
}

// A process that never ends (or ends with 259, which reads the same) waits until the
// time-out, measured from the start also when the timer passes 2^31 or wraps to 0.
TEST_F(ShellAndWaitTest, TimeOutStrikesOnlyWhenElapsedIsGreaterThanTimeout) {
    struct Case {
        const char* name;
        std::uint32_t clockAtStart;
        std::int32_t timeout;
        int polls;
    };
    // The clock moves 100 ms per sleep, so a time-out of 1000 takes 11 polls and one of 999 takes
    // 10. From 0x7FFFFE00 the timer passes 2^31 after 512 ms. In the last row start + 1000 is
    // exactly 0, so a deadline kept as an absolute time would lie below the start; the elapsed
    // difference does not have that problem.
    const Case cases[] = {
        {"plain", 1000, 1000, 11},  // 1000 is not greater than 1000; 1100 is
        {"one ms more", 1000, 1001, 11},
        {"just under a poll", 1000, 999, 10},
        {"timer passes 2^31", 0x7FFFFE00u, 1000, 11},
        {"timer wraps to 0", 0xFFFFFE00u, 1000, 11},
        {"timer wraps exactly at the deadline", 0xFFFFFFFFu - 999u, 1000, 11},
    };
    for (const auto& c : cases) {
        fake::ResetAll();
        processes.clock = c.clockAtStart;
        processes.processes = {{{259u}, false}};
        std::wstring errorText = L"before";
        EXPECT_FALSE(modShell::ShellAndWait(Tool, 0, errorText, c.timeout)) << c.name;
        EXPECT_EQ(errorText, L"The process has timed out.") << c.name;
        EXPECT_EQ(Count(processes.log, L"sleep 100"), c.polls) << c.name;
        EXPECT_EQ(Count(processes.log, L"close 9"), 1) << c.name;
        // TearDown sees just the state after the last row, so each row checks its own handles
        // here.
        EXPECT_TRUE(processes.openHandles.empty()) << c.name;
    }
}

TEST_F(ShellAndWaitTest, ProcessEndingWhileTheTimerWrapsEndsInTime) {
    // The clock starts 256 ms before the wrap, so the third sleep takes it to 44, where the
    // unsigned difference from the start is still 300. Six reads, the last of them 0, make six
    // polls.
    processes.clock = 0xFFFFFF00u;
    processes.processes = {{{259u, 259u, 259u, 259u, 259u, 0u}, false}};
    std::wstring errorText;
    EXPECT_TRUE(modShell::ShellAndWait(Tool, 0, errorText, modShell::ToolTimeout));
    EXPECT_EQ(errorText, L"");
    EXPECT_EQ(Count(processes.log, L"sleep 100"), 6);
}

TEST_F(ShellAndWaitTest, StartFailureGivesItsDescriptionAndWaitsForNothing) {
    processes.startError = AppError{2, L"The system cannot find the file specified."};
    std::wstring errorText = L"before";
    EXPECT_FALSE(modShell::ShellAndWait(L"C:\\missing.exe /x", 0, errorText, modShell::ToolTimeout));
    EXPECT_EQ(errorText, L"The system cannot find the file specified.");
    // No process exists, so the log ends with the start: there is nothing to open, poll or close.
    EXPECT_EQ(processes.log, (Log{L"start C:\\missing.exe /x show 0"}));
}

TEST_F(ShellAndWaitTest, ProcessThatCannotBeOpenedIsLeftAlone) {
    // True makes opening the query handle fail. The start's handle 8 is closed all the same, and
    // the process is not polled.
    processes.processes = {{{259u}, true}};
    std::wstring errorText = L"before";
    EXPECT_FALSE(modShell::ShellAndWait(Tool, 0, errorText, modShell::ToolTimeout));
    EXPECT_EQ(errorText,
              L"This program could not determine whether the process started."
              L"Please watch the program and check it completes.");
    EXPECT_EQ(processes.log, (Log{L"start " + Tool + L" show 0", OpenForQuery, L"close 8"}));
}

// A window event handler may start a wait of its own while one is in progress; it runs
// to its end inside the outer wait's message processing.
TEST_F(ShellAndWaitTest, NestedCallRunsToItsEndBeforeTheOuterGoesOn) {
    // The outer process is still running at its first read and has ended at its second; the inner
    // one has ended at its first.
    processes.processes = {{{259u, 0u}, false}, {{0u}, false}};
    bool innerResult = false;
    std::wstring innerError = L"inner";
    // The handler takes effect in the first pump alone: the log below shows no further start in
    // the inner call's pump or in the outer's second one.
    processes.onPump = [&] { innerResult = modShell::ShellAndWait(L"inner.exe", 0, innerError, 5000); };
    std::wstring outerError = L"outer";
    EXPECT_TRUE(modShell::ShellAndWait(L"outer.exe", 0, outerError, 5000));
    EXPECT_TRUE(innerResult);
    EXPECT_EQ(innerError, L"inner");
    EXPECT_EQ(outerError, L"outer");
    // Handles 8 and 9 belong to the outer call, 10 and 11 to the inner one, which closes both of
    // its own before the outer call sleeps.
    EXPECT_EQ(processes.log,
              (Log{L"start outer.exe show 0", L"open 1024 inherit 0 pid 100", L"close 8", L"timer", L"exit 9", L"pump",
                   // the inner call, whole
                   L"start inner.exe show 0", L"open 1024 inherit 0 pid 101", L"close 10", L"timer", L"exit 11",
                   L"pump", L"sleep 100", L"timer", L"close 11",
                   // the outer call goes on
                   L"sleep 100", L"timer", L"exit 9", L"pump", L"sleep 100", L"timer", L"close 9"}));
}

// The callers that look at a tool's outcome get its exit code and what it
// wrote; ShellAndWait itself captures nothing.
TEST_F(ShellAndWaitTest, RunToolAndWaitKeepsTheExitCodeAndTheOutput) {
    // The exit code kept is the last one read, 3, after a poll that still saw 259.
    processes.processes = {{{259u, 3u}, false}};
    processes.outputs[0] = {L"E: C:\\x.iso\r\n", L"filedisk: \"C:\\x.iso\" is not an ISO 9660 image\r\n"};
    const modShell::ToolOutcome outcome = modShell::RunToolAndWait(Tool, modShell::HiddenWindow, modShell::ToolTimeout);
    EXPECT_TRUE(outcome.endedInTime);
    EXPECT_EQ(outcome.exitCode, 3u);
    EXPECT_EQ(outcome.standardOutput, L"E: C:\\x.iso\r\n");
    EXPECT_EQ(outcome.standardError, L"filedisk: \"C:\\x.iso\" is not an ISO 9660 image\r\n");
    EXPECT_EQ(outcome.errorText, L"");
    EXPECT_EQ(processes.captured, (std::vector<bool>{true}));

    std::wstring errorText;
    modShell::ShellAndWait(Tool, modShell::HiddenWindow, errorText, modShell::ToolTimeout);
    EXPECT_EQ(processes.captured, (std::vector<bool>{true, false}));
}

TEST_F(ShellAndWaitTest, RunToolAndWaitOfAToolThatCannotStartSaysWhy) {
    processes.startError = AppError{2, L"File not found"};
    const modShell::ToolOutcome outcome = modShell::RunToolAndWait(Tool, modShell::HiddenWindow, modShell::ToolTimeout);
    // False here does not mean that the tool was too slow, since it never ran; errorText carries
    // the reason.
    EXPECT_FALSE(outcome.endedInTime);
    EXPECT_EQ(outcome.errorText, L"File not found");
}

}  // namespace
