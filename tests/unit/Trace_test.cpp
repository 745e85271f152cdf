// The trace of a run's steps (KAVROLT_TRACE): every step of the unattended
// run and of the window's Mount, Extract and Unmount, in order, each begun and ended.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/window.h"
#include "src/modMain.h"
#include "src/modTrace.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_app.h"
#include "tests/fake/fake_files.h"
#include "tests/fake/fake_folderdialog.h"
#include "tests/fake/fake_mount.h"
#include "tests/fake/fake_probe.h"
#include "tests/fake/fake_process.h"
#include "tests/fake/fake_progress.h"
#include "tests/fake/fake_shellcopy.h"
#include "tests/fake/fake_trace.h"
#include "tests/fake/fake_window.h"
#include "tests/fake/fake_wmi.h"
#include "ui/frmMain.h"

namespace {

// The begin and end of each step, in order.
std::vector<std::string> Spans(const std::vector<std::string>& steps) {
    // Each end follows directly on its own begin, so an expectation built here also states that
    // steps do not nest or overlap. Spans({"copy", "check"}) gives begin copy, end copy, begin
    // check, end check.
    std::vector<std::string> events;
    for (const std::string& step : steps) {
        events.push_back("begin " + step);
        events.push_back("end " + step);
    }
    return events;
}

// Resets the fakes first and then names the trace file, because the reset would otherwise undo the
// setting. With C: and D: taken, the next free letter is E:, which the window case relies on for
// its drive box.
void Machine() {
    fake::ResetAll();
    fake::Trace().file = L"Z:\\tmp\\trace.txt";
    fake::Files().AddFile(L"C:\\kavrolt\\kavrolt.exe");
    fake::Files().AddFile(L"C:\\images\\disc.iso");
    fake::Files().AddFolder(L"C:\\out");
    fake::Wmi().logicalDisks = {L"C:", L"D:"};
    fake::SimulateTools();
    fake::ShellCopies().simulate = true;
}

void RunUnattended(const std::wstring& commandLine, bool display = false, bool traced = true) {
    Machine();
    fake::Progress().hasDisplay = display;
    // This has to come after Machine(), which sets the trace file for every run.
    if (!traced) fake::Trace().file.clear();
    fake::App().commandLine = commandLine;
    // The exit code is dropped here, as the tests that use this helper look at the trace lines
    // alone.
    try {
        modMain::Main(frmMain::Handle);
    } catch (const fake::ProgramEnded&) {
    }
}

void TypeImageAndMount() {
    fake::Type(fake::ControlByKind(platform::ControlKind::TextBox), L"C:\\images\\disc.iso");
    fake::Click(L"&Mount");
}

// The dialog's answer is laid down before the click, since the click opens the dialog and runs the
// copy before it returns.
void Extract() {
    fake::FolderDialogs().picked = 0x5150;
    fake::FolderDialogs().path = L"C:\\out";
    fake::Click(L"&Extract");
}

struct TraceCase {
    const char* name;
    std::function<void()> run;
    std::vector<std::string> events;
};

// Lets single events such as "at start", which have no begin and end, stand between the pairs that
// Spans makes.
std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const std::vector<std::string>& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(Trace, EveryStepBeginsAndEndsInItsOrder) {
    // These steps open all three unattended runs alike. The window's run has no "arguments" step
    // and starts with "clearing", so it spells out its whole list.
    const std::vector<std::string> before = Spans({"arguments", "letter", "tool files", "service", "mount"});
    const std::vector<TraceCase> cases{
        {"unattended, tree and boot images", [] { RunUnattended(L"C:\\images\\disc.iso C:\\out E:"); },
         Joined({{"at start"},
                 before,
                 Spans({"window", "listing", "destination checks", "copy", "boot images", "check", "unmount",
                        "service end"}),
                 {"at end"}})},
        {"unattended /noboot with a display, the letter chosen",
         [] { RunUnattended(L"C:\\images\\disc.iso C:\\out * /noboot", true); },
         Joined({{"at start"},
                 before,
                 Spans({"window", "progress window", "listing", "destination checks", "copy", "check", "unmount",
                        "service end"}),
                 {"at end"}})},
        {"unattended /boot", [] { RunUnattended(L"C:\\images\\disc.iso C:\\out E: /boot"); },
         Joined({{"at start"}, before, Spans({"boot images", "unmount", "service end"}), {"at end"}})},
        {"the window's Mount, Extract and Unmount",
         [] {
             Machine();
             fake::Progress().hasDisplay = true;
             frmMain::Show();
             TypeImageAndMount();
             Extract();
             fake::Click(L"&Unmount");
         },
         Spans({"clearing", "letter", "tool files", "service", "mount", "drive check", "progress window", "listing",
                "destination checks", "copy", "check", "unmount", "service end"})},
    };
    for (const TraceCase& c : cases) {
        // Every run function calls Machine() first, so the events compared below belong to this
        // case and not to the one before.
        c.run();
        EXPECT_EQ(fake::TraceEvents(), c.events) << c.name;
    }
}

TEST(Trace, EachLineNamesItsTimeProgramAndProcess) {
    fake::ResetAll();
    fake::Trace().file = L"Z:\\tmp\\trace.txt";
    // The clock counts microseconds and moves on by 1000 before each line is stamped:
    // 1767225600123455 becomes 1767225600.124455 for the begin and .125455 for the end. The end
    // line is written when the step's scope closes.
    fake::Trace().clock = 1767225600123455ULL;
    { const modTrace::Step step("copy"); }
    EXPECT_EQ(fake::Trace().lines, (std::vector<std::string>{"1767225600.124455 kavrolt.exe 4242 begin copy",
                                                             "1767225600.125455 kavrolt.exe 4242 end copy"}));
}

TEST(Trace, AnUncaughtErrorIsTracedBeforeItsReportInTheStepItStruck) {
    fake::ResetAll();
    fake::Trace().file = L"Z:\\tmp\\trace.txt";
    // The step lives inside the try block, so ProgramEnded unwinds through it and its end is still
    // traced. That is why the error stands between "begin unmount" and "end unmount".
    try {
        const modTrace::Step step("unmount");
        modMain::ReportUncaughtError(AppError{53, L"File not found\r\nC:\\kavrolt\\filedisk.exe \u00e9"});
    } catch (const fake::ProgramEnded&) {
    }
    // The carriage return and the line feed each turn into a blank, which makes the two blanks
    // after "found", and the accented letter turns into a question mark. An error therefore stays
    // on one line of plain ASCII.
    EXPECT_EQ(fake::Trace().lines.at(1),
              "1767225600.002000 kavrolt.exe 4242 error 53: File not found  "
              "C:\\kavrolt\\filedisk.exe ?");
    EXPECT_EQ(fake::TraceEvents(), (std::vector<std::string>{"begin unmount",
                                                             "error 53: File not found  "
                                                             "C:\\kavrolt\\filedisk.exe ?",
                                                             "end unmount"}));
}

TEST(Trace, WithoutKavroltTraceNothingIsWritten) {
    // The display is on, so the steps of the progress window are covered by this check too.
    RunUnattended(L"C:\\images\\disc.iso C:\\out E:", true, false);
    EXPECT_TRUE(fake::Trace().lines.empty());
}

}  // namespace
