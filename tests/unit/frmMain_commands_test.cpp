// The window's commands against the fake platform: which tool command lines ran,
// in which service and file state, and how the controls stand afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "platform/error.h"
#include "src/ExitCodes.h"
#include "src/modHelp.h"
#include "src/modMain.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_app.h"
#include "tests/fake/fake_files.h"
#include "tests/fake/fake_mount.h"
#include "tests/fake/fake_runlock.h"
#include "tests/fake/fake_msgbox.h"
#include "tests/fake/fake_probe.h"
#include "tests/fake/fake_resources.h"
#include "tests/fake/fake_process.h"
#include "tests/fake/fake_scm.h"
#include "tests/fake/fake_system.h"
#include "tests/fake/fake_window.h"
#include "tests/fake/fake_folderdialog.h"
#include "tests/fake/fake_progress.h"
#include "tests/fake/fake_shellcopy.h"
#include "tests/fake/fake_wmi.h"
#include "ui/frmMain.h"

namespace {

using platform::ControlKind;

// Both files are expected beside the program, whose folder in these tests is C:\kavrolt. The
// command lines below quote the same path.
const std::wstring Tool = L"C:\\kavrolt\\filedisk.exe";
const std::wstring Driver = L"C:\\kavrolt\\filedisk.sys";

// Which controls are enabled: Mount, Unmount, Extract, text box, drive box, Browse.
struct Enabled {
    // The order of these fields counts: the constants below and Controls() fill them by position,
    // and two swapped booleans would still compile.
    bool mount, unmount, extract, text, drive, browse;
    bool operator==(const Enabled& o) const {
        return mount == o.mount && unmount == o.unmount && extract == o.extract && text == o.text && drive == o.drive &&
               browse == o.browse;
    }
};
// GoogleTest uses this to print the two sides of a failed comparison with a name for each control.
std::ostream& operator<<(std::ostream& out, const Enabled& e) {
    return out << "mount " << e.mount << " unmount " << e.unmount << " extract " << e.extract << " text " << e.text
               << " drive " << e.drive << " browse " << e.browse;
}

bool IsEnabled(platform::ControlHandle control) { return fake::Control(control).layout.enabled; }

// Looks the controls up again on each call, so it needs a window that exists. Called from a hook,
// it shows how the controls stand in the middle of a command.
Enabled Controls() {
    return {IsEnabled(fake::ControlByText(L"&Mount")),
            IsEnabled(fake::ControlByText(L"&Unmount")),
            IsEnabled(fake::ControlByText(L"&Extract")),
            IsEnabled(fake::ControlByKind(ControlKind::TextBox)),
            IsEnabled(fake::ControlByKind(ControlKind::DropDownCombo)),
            IsEnabled(fake::ControlByText(L"..."))};
}

// The four states the window passes through. Created is the window before an image is typed, with
// Mount disabled. Ready has an image and offers Mount, which is also where a failed mount and an
// unmount lead back to. Mounted locks the image and drive entries, so that they cannot drift away
// from what is mounted. Busy locks all six while a mount or a copy runs.
const Enabled Created{false, false, false, true, true, true};
const Enabled Ready{true, false, false, true, true, true};
const Enabled Mounted{false, true, true, false, false, false};
const Enabled Busy{false, false, false, false, false, false};

// What the machine looked like when a tool was started.
struct Start {
    // Taken before the simulated tool acts, so it shows what the tool would find and not what it
    // leaves. The order of steps is proved this way, for example that the service was running
    // before the mount command started.
    std::wstring command;
    int serviceState;  // -1 missing, else the service's state code
    bool toolFilesPresent;
    Enabled controls;
};

// Gives -1 for a service that is not registered, which keeps "removed" apart from "stopped". In
// the Windows service API the state code 4 means running.
int ServiceState() {
    const auto found = fake::Scm().services.find(L"FileDisk");
    return found == fake::Scm().services.end() ? -1 : static_cast<int>(found->second.state);
}

bool ToolFilesPresent() { return fake::Files().Exists(Tool) && fake::Files().Exists(Driver); }

// Shows a window on a machine with one image and with E: as the next free letter, and records each
// tool start in starts. The tests then work through clicks and typed text, as a user would, and
// compare the records and the controls.
class WindowCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fake::ResetAll();
        fake::Files().AddFile(L"C:\\kavrolt\\kavrolt.exe");
        fake::Files().AddFile(L"C:\\images\\disc.iso");
        fake::Wmi().logicalDisks = {L"C:", L"D:"};
        fake::SimulateTools();
        // Keeps a copy of the handler that SimulateTools installed, because the next statement
        // replaces it. The new handler calls the copy, so the tools still have their effects.
        const auto simulate = fake::Processes().onStart;
        fake::Processes().onStart = [this, simulate](const std::wstring& command) {
            // The queries of the driver's table have tests of their own.
            if (command.find(L" /list") == std::wstring::npos)
                starts.push_back({command, ServiceState(), ToolFilesPresent(), Controls()});
            // Has to follow the recording: once the simulated tool has run, mounts and files may
            // have changed and the snapshot would be too late.
            simulate(command);
        };
        // Comes last, since showing the window already reads the disks for the drive box and
        // clears what ended runs left. Tests that need another state at that moment do not use
        // this fixture.
        frmMain::Show();
    }

    static void TypeImage(const std::wstring& path) { fake::Type(fake::ControlByKind(ControlKind::TextBox), path); }

    std::vector<Start> starts;
};

TEST_F(WindowCommands, LoadPutsTheNextFreeDriveIntoTheDriveBox) {
    EXPECT_EQ(frmMain::DriveLetterText(), L"E:");
    EXPECT_EQ(Controls(), Created);
    EXPECT_TRUE(fake::MsgBoxes().shown.empty());
    EXPECT_TRUE(starts.empty()) << "loading runs no tool";
}

// Written without the fixture, whose SetUp would already have shown a window while E: was still
// free.
TEST(WindowLoad, NoFreeDriveLeavesTheDriveBoxEmptyAfterTheMessage) {
    fake::ResetAll();
    fake::Wmi().logicalDisks.clear();
    for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) fake::Wmi().logicalDisks.push_back({letter, L':'});
    frmMain::Show();
    EXPECT_EQ(frmMain::DriveLetterText(), L"");
    EXPECT_EQ(fake::MsgBoxes().shown,
              std::vector<fake::ShownBox>{fake::PlainBox(L"There are no available drive letters on this computer.")});
}

// The record of the single start carries most of the proof: service running, both tool files in
// place and the controls locked, all at the moment when the mount command began. The controls
// reach Mounted after that, and the focus moves on to Extract.
TEST_F(WindowCommands, MountWritesToolsStartsServiceSwitchesControlsThenMounts) {
    TypeImage(L"C:\\images\\disc.iso");
    fake::Click(L"&Mount");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].command, L"\"C:\\kavrolt\\filedisk.exe\" /mount 1 \"C:\\images\\disc.iso\" /cd E:");
    EXPECT_EQ(starts[0].serviceState, 4) << "the service runs before the mount";
    EXPECT_TRUE(starts[0].toolFilesPresent);
    EXPECT_EQ(starts[0].controls, Busy) << "nothing acts on the mount before it has come through";
    EXPECT_EQ(Controls(), Mounted);
    EXPECT_EQ(fake::Windows().focused, fake::ControlByText(L"&Extract"));
    EXPECT_NE(std::find(fake::Processes().log.begin(), fake::Processes().log.end(),
                        L"start " + starts[0].command + L" show 0"),
              fake::Processes().log.end());
    EXPECT_TRUE(fake::Files().Exists(L"E:\\README.TXT"));
    ASSERT_EQ(fake::Scm().created.size(), 1u);
    EXPECT_EQ(fake::Scm().created[0].binaryPath, Driver);
}

TEST_F(WindowCommands, MountAfterAFailedUnattendedRunReleasesTheLeftoverDriver) {
    fake::AddFileDisk(4);
    fake::Files().AddFile(Tool);
    fake::Files().AddFile(Driver);
    // The driver file counts as in use for as long as the service runs, and the state is read anew
    // at each write. Writing the tools can therefore succeed just when Mount has stopped the old
    // service first. State 4 at the start of the tool then shows that the service was started
    // again.
    fake::FileWrites().inUse = [](const std::wstring& path) { return path == Driver && ServiceState() == 4; };
    TypeImage(L"C:\\images\\disc.iso");
    fake::Click(L"&Mount");
    EXPECT_TRUE(fake::MsgBoxes().shown.empty());
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].serviceState, 4) << "started again after the tools were written";
    EXPECT_EQ(Controls(), Mounted);
}

TEST_F(WindowCommands, UnmountRunsTheToolThenRemovesServiceAndRewritesTheTools) {
    TypeImage(L"C:\\images\\disc.iso");
    fake::Click(L"&Mount");
    // Drops the file steps of Mount, so that the list below holds those of Unmount alone.
    fake::FileWrites().log.clear();
    fake::Click(L"&Unmount");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].command, L"\"C:\\kavrolt\\filedisk.exe\" /umount E:");
    // The state was recorded when the unmount command started. Removing the service before that
    // would take the driver away from under the mounted drive.
    EXPECT_EQ(starts[1].serviceState, 4) << "the service is stopped only after the unmount";
    EXPECT_EQ(starts[1].controls, Mounted);
    EXPECT_EQ(ServiceState(), -1);
    EXPECT_FALSE(fake::Files().Exists(L"E:"));
    EXPECT_EQ(Controls(), Ready);
    EXPECT_TRUE(ToolFilesPresent()) << "the tools are written again after an unmount";
    std::vector<std::wstring> fileSteps;
    // Leaves the "hold" lines out and keeps the removals and writes, which are compared in their
    // exact order: each file is removed and then written, the tool before the driver.
    for (const std::wstring& line : fake::FileWrites().log)
        if (line.rfind(L"hold ", 0) != 0) fileSteps.push_back(line);
    EXPECT_EQ(
        fileSteps,
        (std::vector<std::wstring>{
            L"remove " + Tool, L"write " + Tool + L" " + std::to_wstring(fake::DefaultToolBytes(101).size()),
            L"remove " + Driver, L"write " + Driver + L" " + std::to_wstring(fake::DefaultToolBytes(102).size())}));
}

// "*" becomes the next free letter and a bare letter gets its colon; the drive
// box shows what the mount, the unmount and the copy use.
TEST_F(WindowCommands, TheDriveBoxTextBecomesTheDriveTheCommandsUse) {
    // All three rounds use the same window, so they also show that a second mount works after an
    // unmount. In each round the box is rewritten to the final form, "*" to E: and "e" to e:, and
    // both commands must carry that same text.
    for (const auto& [typed, drive] :
         std::vector<std::pair<std::wstring, std::wstring>>{{L"*", L"E:"}, {L"e", L"e:"}, {L"f:", L"f:"}}) {
        starts.clear();
        TypeImage(L"C:\\my images\\disc.iso");
        fake::Files().AddFile(L"C:\\my images\\disc.iso");
        // Puts the text straight into the control, so the program sees it first when Mount reads
        // the box.
        fake::Control(fake::ControlByKind(ControlKind::DropDownCombo)).layout.text = typed;
        fake::Click(L"&Mount");
        EXPECT_EQ(frmMain::DriveLetterText(), drive);
        EXPECT_EQ(Controls(), Mounted) << typed;
        fake::Click(L"&Unmount");
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(starts[0].command,
                  L"\"C:\\kavrolt\\filedisk.exe\" /mount 1 \"C:\\my images\\disc.iso\" /cd " + drive);
        EXPECT_EQ(starts[1].command, L"\"C:\\kavrolt\\filedisk.exe\" /umount " + drive);
        EXPECT_EQ(fake::Windows().focused, fake::ControlByText(L"&Mount"));
    }
}

// A mount that did not come through: the message, nothing mounted, the
// service gone, and the window as it was before Mount.
TEST_F(WindowCommands, AFailedMountIsToldAndLeavesNothingMounted) {
    // mountRuns tells who refuses. The first three drives are turned down before the tool is
    // started: C: is among the disks, M: holds a file although it is in no disk list, and "E:\" is
    // not a letter with a colon. In the last case the tool runs and fails. The user gets the same
    // message for all four.
    struct Case {
        const wchar_t* name;
        std::wstring drive;
        std::function<void()> arrange;
        bool mountRuns;
    };
    const std::vector<Case> cases{
        {L"a letter in use", L"C:", [] {}, false},
        {L"a letter mapped to a folder", L"M:", [] { fake::Files().AddFile(L"M:\\mine.txt"); }, false},
        {L"no drive at all", L"E:\\", [] {}, false},
        {L"the tool refuses the letter", L"E:", [] { fake::Tools().mountFails = true; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::ResetAll();
        // GoogleTest calls SetUp once for the whole test, so the loop calls it again to get a
        // fresh window and machine. The list of starts belongs to the fixture and has to be
        // emptied by hand, or the starts of an earlier case would count here.
        starts.clear();
        SetUp();
        c.arrange();
        TypeImage(L"C:\\images\\disc.iso");
        fake::Control(fake::ControlByKind(ControlKind::DropDownCombo)).layout.text = c.drive;
        fake::Click(L"&Mount");
        EXPECT_EQ(fake::MsgBoxes().shown,
                  std::vector<fake::ShownBox>{fake::PlainBox(
                      c.drive + L" was unable to be mounted.  Please specify a different drive letter.")});
        EXPECT_EQ(Controls(), Ready);
        // Empty exactly when the letter was refused before the tool. The checks that follow hold
        // for both kinds, so a service that had already been started for the tool must be gone
        // again.
        EXPECT_EQ(starts.empty(), !c.mountRuns);
        EXPECT_EQ(ServiceState(), -1);
        EXPECT_TRUE(fake::RunLocks().ownDrives.empty());
        EXPECT_TRUE(fake::Tools().mounted.empty());
    }
}

// 64-bit Windows: the window mounts without driver file and service, records
// its drive while it holds it, and holds it also where the record cannot be written.
TEST_F(WindowCommands, OnSixtyFourBitWindowsTheWindowMountsWithoutDriverAndRecordsItsDrive) {
    // The second round makes the records' parent folder read-only. The mount must then come
    // through without a box, with the missing record file as the sole difference.
    for (const bool recordsWritable : {true, false}) {
        SCOPED_TRACE(recordsWritable ? "records writable" : "records refused");
        starts.clear();
        SetUp();
        fake::System().is64Bit = true;
        fake::Files().AddFolder(L"C:\\ProgramData");
        // The set holds normalised paths, so the folder goes through Key() first.
        if (!recordsWritable) fake::Files().readOnly.insert(fake::Files().Key(L"C:\\ProgramData"));
        TypeImage(L"C:\\images\\disc.iso");
        fake::Click(L"&Mount");
        EXPECT_TRUE(fake::MsgBoxes().shown.empty());
        EXPECT_EQ(Controls(), Mounted);
        EXPECT_EQ(fake::Files().Exists(L"C:\\ProgramData\\kavrolt\\drive-E.txt"), recordsWritable);
        EXPECT_FALSE(fake::Files().Exists(L"C:\\kavrolt\\filedisk.sys"));
        EXPECT_TRUE(fake::Scm().created.empty());
        fake::Click(L"&Unmount");
        EXPECT_TRUE(fake::Tools().mounted.empty());
        // The folder itself is expected to be gone, not just the record of drive E:.
        EXPECT_FALSE(fake::Files().Exists(L"C:\\ProgramData\\kavrolt"));
    }
}

// Wherever Windows refuses a step for want of rights, the box says what is missing.
TEST_F(WindowCommands, AMountRefusedForRightsSaysKavroltMustRunAsAnAdministrator) {
    const std::wstring Administrator =
        L"kavrolt must run as an administrator to mount an image.  Please start it again with \"Run as "
        L"administrator\".";
    // The refusals strike at different points: error 5, the Windows code for access denied, stops
    // the first before any service exists, while the second comes when the service already runs
    // for the tool. Both must end in the same single box and without a service.
    const std::vector<std::pair<const wchar_t*, std::function<void()>>> cases{
        {L"the service refused", [] { fake::Scm().managerOpenError = 5; }},
        {L"the tool refused", [] { fake::Tools().mountDenied = true; }},
    };
    for (const auto& [name, arrange] : cases) {
        SCOPED_TRACE(name);
        fake::ResetAll();
        starts.clear();
        SetUp();
        arrange();
        TypeImage(L"C:\\images\\disc.iso");
        fake::Click(L"&Mount");
        EXPECT_EQ(fake::MsgBoxes().shown, std::vector<fake::ShownBox>{fake::PlainBox(Administrator)});
        EXPECT_EQ(Controls(), Ready);
        EXPECT_EQ(ServiceState(), -1);
        EXPECT_TRUE(fake::Tools().mounted.empty());
    }
}

// With no files in the image the drive has an empty listing. The success of a mount must therefore
// not be judged by finding something on the drive.
TEST_F(WindowCommands, AnImageWithAnEmptyRootCountsAsMounted) {
    fake::Tools().imageTree.clear();
    TypeImage(L"C:\\images\\disc.iso");
    fake::Click(L"&Mount");
    EXPECT_TRUE(fake::MsgBoxes().shown.empty());
    EXPECT_EQ(Controls(), Mounted);
}

// The window's start unmounts what a killed run or window left; the service
// goes when no live run's drive is left.
TEST(WindowStart, ClearsTheDrivesOfEndedRuns) {
    // Two foreign drives are mounted before the window appears. In the first round G: alone
    // belongs to an ended run, so H: is left alone and the service stays at 4. In the second round
    // both are cleared and the service goes with the last of them. Comparing the whole command
    // list also proves that no other drive was touched.
    for (const bool bothEnded : {false, true}) {
        fake::ResetAll();
        fake::Files().AddFile(L"C:\\kavrolt\\kavrolt.exe");
        fake::Wmi().logicalDisks = {L"C:", L"D:"};
        fake::SimulateTools();
        fake::AddFileDisk(4);
        fake::Tools().otherMounts = {L"G:", L"H:"};
        fake::RunLocks().endedRuns = bothEnded ? std::vector<wchar_t>{L'G', L'H'} : std::vector<wchar_t>{L'G'};
        frmMain::Show();
        std::vector<std::wstring> unmounts{L"\"C:\\kavrolt\\filedisk.exe\" /umount G:"};
        if (bothEnded) unmounts.push_back(L"\"C:\\kavrolt\\filedisk.exe\" /umount H:");
        EXPECT_EQ(fake::Tools().commands, unmounts);
        EXPECT_EQ(ServiceState(), bothEnded ? -1 : 4) << "a live run's drive keeps the service";
        EXPECT_TRUE(fake::Window(fake::LiveWindow()).visible);
    }
}

TEST_F(WindowCommands, HelpShowsTheUsageInEveryState) {
    // Empties the shown boxes before each click, so every call expects exactly one box. It runs
    // before an image is typed, with one typed, and while mounted.
    const auto helpShowsUsage = [] {
        fake::MsgBoxes().shown.clear();
        fake::Click(L"&Help");
        EXPECT_EQ(fake::MsgBoxes().shown, std::vector<fake::ShownBox>{fake::PlainBox(modHelp::UsageText())});
    };
    helpShowsUsage();
    TypeImage(L"C:\\images\\disc.iso");
    helpShowsUsage();
    fake::Click(L"&Mount");
    helpShowsUsage();
    EXPECT_EQ(Controls(), Mounted);
}

// The three starts are the mount and two unmounts of E:. Unmounting writes the tool files again,
// so the second unmount still finds its tool, and they may be deleted only after it. A clean-up
// that came between the two would make the second start fail.
TEST_F(WindowCommands, ExitUnmountsTwiceDeletesTheToolsAndEnds) {
    TypeImage(L"C:\\images\\disc.iso");
    fake::Click(L"&Mount");
    // The handle is taken before Exit, as there is no live window to ask for afterwards.
    const platform::WindowHandle window = fake::LiveWindow();
    try {
        fake::Click(L"E&xit");
        FAIL() << "Exit returned";
    } catch (const fake::ProgramEnded& ended) {
        EXPECT_EQ(ended.exitCode, ExitOk);
    }
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[1].command, L"\"C:\\kavrolt\\filedisk.exe\" /umount E:");
    EXPECT_EQ(starts[2].command, L"\"C:\\kavrolt\\filedisk.exe\" /umount E:");
    EXPECT_TRUE(starts[2].toolFilesPresent) << "the second unmount finds the tool the first one wrote";
    EXPECT_TRUE(fake::Window(window).destroyed);
    EXPECT_FALSE(ToolFilesPresent());
    EXPECT_EQ(ServiceState(), -1);
    EXPECT_TRUE(fake::MsgBoxes().shown.empty());
}

// The unmount command is issued even though the tool file is not there, so a start that cannot
// succeed has to pass without a box.
TEST_F(WindowCommands, ClosingWithNothingMountedStillUnmountsAndLeavesNoTool) {
    fake::CloseByCloseBox(fake::LiveWindow());
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].command, L"\"C:\\kavrolt\\filedisk.exe\" /umount E:");
    EXPECT_FALSE(starts[0].toolFilesPresent) << "before a mount the control tool is not there to start";
    EXPECT_FALSE(ToolFilesPresent());
    EXPECT_FALSE(fake::Files().Exists(L"C:\\kavrolt\\dd.exe"));
    EXPECT_TRUE(fake::MsgBoxes().shown.empty());
    EXPECT_FALSE(platform::WindowExists(fake::Windows().windows.size()));
}

TEST_F(WindowCommands, ClosingWhileMountedUnmountsRemovesTheServiceAndTheTools) {
    TypeImage(L"C:\\images\\disc.iso");
    fake::Click(L"&Mount");
    fake::CloseByCloseBox(fake::LiveWindow());
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].command, L"\"C:\\kavrolt\\filedisk.exe\" /umount E:");
    EXPECT_FALSE(fake::Files().Exists(L"E:"));
    EXPECT_EQ(ServiceState(), -1);
    EXPECT_FALSE(ToolFilesPresent());
}

// Closing deletes the tools by name and does not sweep the folder, so files that carry other names
// survive.
TEST_F(WindowCommands, UnloadLeavesOtherFilesInTheProgramFolderAlone) {
    fake::Files().AddFile(L"C:\\kavrolt\\dd.exe");
    fake::Files().AddFile(L"C:\\kavrolt\\BootExtract.exe");
    fake::CloseByCloseBox(fake::LiveWindow());
    EXPECT_TRUE(fake::Files().Exists(L"C:\\kavrolt\\dd.exe"));
    EXPECT_TRUE(fake::Files().Exists(L"C:\\kavrolt\\BootExtract.exe"));
}

TEST_F(WindowCommands, ButtonsActInsideTheMountWait) {
    TypeImage(L"C:\\images\\disc.iso");
    // The user presses Help while the mount command is being waited for.
    fake::Processes().onPump = [] { fake::Click(L"&Help"); };
    fake::Click(L"&Mount");
    // The box was shown during the wait, and the mount still reached its normal end afterwards. A
    // command that waits has to expect other button handlers to run before it continues.
    EXPECT_EQ(fake::MsgBoxes().shown, std::vector<fake::ShownBox>{fake::PlainBox(modHelp::UsageText())});
    EXPECT_EQ(Controls(), Mounted);
}

// The tool's own words are passed on behind the name of the image, in place of the advice to
// choose another letter. The service, which was running for the attempt, is removed and the
// entries are open again.
TEST_F(WindowCommands, AnImageThatTheToolRefusesIsNamedAndTheWindowIsReadyAgain) {
    fake::Tools().imageRefusal = L"\"C:\\images\\disc.iso\" is not an ISO 9660 image";
    TypeImage(L"C:\\images\\disc.iso");
    fake::Click(L"&Mount");
    EXPECT_EQ(fake::MsgBoxes().shown,
              std::vector<fake::ShownBox>{fake::PlainBox(
                  L"C:\\images\\disc.iso could not be mounted: \"C:\\images\\disc.iso\" is not an ISO 9660 image")});
    EXPECT_EQ(Controls(), Ready);
    EXPECT_EQ(ServiceState(), -1);
}

// An error that nothing catches while the window holds a mount: the image is
// unmounted and the service and tools go before the report.
TEST_F(WindowCommands, AnUncaughtErrorWhileMountedCleansUpFirst) {
    TypeImage(L"C:\\images\\disc.iso");
    fake::Click(L"&Mount");
    ASSERT_TRUE(fake::Files().Exists(L"E:\\README.TXT"));
    try {
        // Called directly, outside any command, as the program's outermost handler would do it.
        // The clean-up has to find the window's mount by itself, because the error carries nothing
        // but its number and text.
        modMain::ReportUncaughtError(AppError{5, L"Access denied."});
    } catch (const fake::ProgramEnded& ended) {
        EXPECT_EQ(ended.exitCode, ExitUncaughtError);
    }
    EXPECT_FALSE(fake::Files().Exists(L"E:"));
    EXPECT_EQ(ServiceState(), -1);
    EXPECT_FALSE(ToolFilesPresent());
    EXPECT_EQ(starts.back().command, L"\"C:\\kavrolt\\filedisk.exe\" /umount E:");
    ASSERT_EQ(fake::MsgBoxes().shown.size(), 1u);
    // Exactly one box is expected, so the clean-up adds no message of its own to the report.
    EXPECT_EQ(fake::MsgBoxes().shown[0].text, L"Run-time error '5':\r\n\r\nAccess denied.");
}

// While the window holds its mount, other runs see its drive as a live run's;
// a drive a killed run left is unmounted by the next Mount.
TEST_F(WindowCommands, TheWindowHoldsItsDriveUntilUnmountAndSweepsKilledRunsDrives) {
    // The leftover is arranged after the window has been shown, so the clearing at the window's
    // start has not seen it and the click on Mount has to do the work.
    fake::AddFileDisk(4);
    fake::Tools().otherMounts = {L"G:"};
    fake::RunLocks().endedRuns = {L'G'};
    TypeImage(L"C:\\images\\disc.iso");
    fake::Click(L"&Mount");
    // The foreign drive goes first, before the window's own mount command. Afterwards E: is the
    // one drive the window holds as its own, and Unmount gives it up.
    EXPECT_EQ(fake::Tools().commands.front(), L"\"C:\\kavrolt\\filedisk.exe\" /umount G:");
    EXPECT_EQ(fake::RunLocks().ownDrives, std::vector<wchar_t>{L'E'});
    fake::Click(L"&Unmount");
    EXPECT_TRUE(fake::RunLocks().ownDrives.empty());
    EXPECT_EQ(ServiceState(), -1) << "nothing is left in the table";
}

// A second kavrolt's mount is in the driver's table: Unmount and closing leave its service running.
TEST_F(WindowCommands, AnotherRunsMountKeepsTheServiceAfterUnmountAndClose) {
    TypeImage(L"C:\\images\\disc.iso");
    fake::Click(L"&Mount");
    // The other mount appears while this window holds its own, so both share one service. Unmount
    // may take E: away but must leave the service at state 4, and closing the window later must
    // respect that too.
    fake::Tools().otherMounts = {L"F:"};
    fake::Click(L"&Unmount");
    EXPECT_EQ(ServiceState(), 4);
    fake::CloseByCloseBox(fake::LiveWindow());
    EXPECT_EQ(ServiceState(), 4);
    EXPECT_FALSE(fake::Files().Exists(L"E:"));
}

}  // namespace

namespace {

// Closing the window while Extract copies: the question; No goes on, Yes stops
// the copy (its drive unmounted) and closes the window once the copy has ended.
TEST_F(WindowCommands, ClosingDuringACopyAsksWhetherToStopIt) {
    const std::wstring question = L"The image is still being copied.  Stop the copy and close kavrolt?";
    for (const platform::MsgAnswer answer : {platform::MsgAnswer::No, platform::MsgAnswer::Yes}) {
        SCOPED_TRACE(answer == platform::MsgAnswer::Yes ? "Yes" : "No");
        // SetUp runs again for the second answer because the first round leaves a mounted window
        // behind.
        fake::ResetAll();
        starts.clear();
        SetUp();
        fake::Files().AddFolder(L"D:\\out");
        TypeImage(L"C:\\images\\disc.iso");
        fake::Click(L"&Mount");
        fake::FolderDialogs().picked = 0x5150;
        fake::FolderDialogs().path = L"D:\\out";
        // Must be in place before the click on Extract, since the question comes up inside it,
        // when the hook below closes the window.
        fake::MsgBoxes().answers = {answer};
        const platform::WindowHandle window = fake::LiveWindow();
        // Runs in the middle of the copy, while Extract is still on the call stack. Destroying the
        // window here would leave the command to continue with a window that is gone, so a Yes may
        // stop the copy but has to put off the closing until Extract is finished.
        fake::Progress().duringTask = [&] {
            EXPECT_EQ(Controls(), Busy) << "every control is disabled during the copy";
            fake::CloseByCloseBox(window);
            EXPECT_FALSE(fake::Window(window).destroyed) << "not while the copy runs";
        };
        fake::Click(L"&Extract");
        // Stops the test before the index below reads from an empty list.
        ASSERT_FALSE(fake::MsgBoxes().shown.empty());
        EXPECT_EQ(fake::MsgBoxes().shown[0],
                  (fake::ShownBox{question, L"kavrolt", platform::MsgButtons::YesNo, platform::MsgIcon::None}));
        if (answer == platform::MsgAnswer::No) {
            EXPECT_FALSE(fake::Window(window).destroyed);
            EXPECT_EQ(Controls(), Mounted);
            EXPECT_EQ(fake::MsgBoxes().shown.size(), 1u) << "the copy went on and arrived whole";
        } else {
            EXPECT_TRUE(fake::Window(window).destroyed);
            // Command 0 is the mount, so command 1 is the first thing done after the Yes. Taking
            // the drive away is how the copy is stopped.
            EXPECT_EQ(fake::Tools().commands.at(1), L"\"C:\\kavrolt\\filedisk.exe\" /umount E:") << "the stop";
            EXPECT_EQ(ServiceState(), -1);
            EXPECT_FALSE(ToolFilesPresent());
        }
    }
}

// Exit or the close box while Mount or Unmount waits for the control tool:
// the step ends first, then the window unmounts, cleans up and goes, saying
// meanwhile that it closes.
TEST_F(WindowCommands, ClosingDuringAMountOrUnmountWaitsForItThenCleansUp) {
    // Covers both ways out combined with both commands that wait. Exit must end the program with
    // ExitOk, while the close box must let the click return.
    struct Case {
        const char* name;
        bool byExit;
        bool duringUnmount;
    };
    for (const Case& c : {Case{"Exit during Mount", true, false}, Case{"close box during Mount", false, false},
                          Case{"Exit during Unmount", true, true}, Case{"close box during Unmount", false, true}}) {
        SCOPED_TRACE(c.name);
        fake::ResetAll();
        starts.clear();
        SetUp();
        TypeImage(L"C:\\images\\disc.iso");
        // This mount happens before the hook is set, so in the two unmount cases the closing
        // strikes the wait of Unmount and not that of Mount.
        if (c.duringUnmount) fake::Click(L"&Mount");
        const platform::WindowHandle window = fake::LiveWindow();
        std::wstring captionDuring;
        // Starts as true, so the check below also fails if the hook never ran. The caption starts
        // empty for the same effect.
        bool closedDuring = true;
        fake::Processes().onPump = [&] {
            if (c.byExit)
                fake::Click(L"E&xit");
            else
                fake::CloseByCloseBox(window);
            // Read right after the closing was asked for and while the tool is still being waited
            // for. The window has to stay and show its new caption at this point.
            captionDuring = fake::Window(window).caption;
            closedDuring = fake::Window(window).destroyed;
        };
        bool ended = false;
        try {
            fake::Click(c.duringUnmount ? L"&Unmount" : L"&Mount");
        } catch (const fake::ProgramEnded& end) {
            ended = true;
            EXPECT_EQ(end.exitCode, ExitOk);
        }
        EXPECT_EQ(ended, c.byExit) << "Exit ends the program, the close box lets the event loop end";
        EXPECT_FALSE(closedDuring) << "not while the tool runs";
        EXPECT_EQ(captionDuring, L"kavrolt - closing");
        EXPECT_TRUE(fake::Window(window).destroyed);
        // Guards the access to starts[0]. There is at least the mount and one unmount; the exact
        // number is left open because it differs with the way the window is closed.
        ASSERT_GE(starts.size(), 2u);
        EXPECT_NE(starts[0].command.find(L" /mount 1 "), std::wstring::npos) << "the mount ran to its end";
        EXPECT_EQ(starts.back().command, L"\"C:\\kavrolt\\filedisk.exe\" /umount E:");
        EXPECT_FALSE(fake::Files().Exists(L"E:")) << "the mount that came through is undone";
        EXPECT_EQ(ServiceState(), -1);
        EXPECT_FALSE(ToolFilesPresent());
        EXPECT_TRUE(fake::RunLocks().ownDrives.empty());
        EXPECT_TRUE(fake::MsgBoxes().shown.empty());
    }
}

// Cancel in the progress window: the drive goes, and the window is back to
// before Mount already while the box says what was done and what arrived.
TEST_F(WindowCommands, ACancelledCopySaysSoWithTheWindowAlreadyUnmounted) {
    fake::Files().AddFolder(L"D:\\out");
    TypeImage(L"C:\\images\\disc.iso");
    fake::Click(L"&Mount");
    fake::FolderDialogs().picked = 0x5150;
    fake::FolderDialogs().path = L"D:\\out";
    fake::ShellCopies().simulate = true;
    // The image holds README.TXT and DOCS\A.TXT. Leaving out the second gives the "1 of the
    // image's 2 files" in the box.
    fake::ShellCopies().leftOut = {L"DOCS\\A.TXT"};
    // Cancel is set when the copying itself is over, so the file that arrived is there to be
    // counted.
    fake::Progress().afterTask = [] { fake::Progress().windows.at(0).cancelled = true; };
    // All fields start as false, which equals Busy. If no box came up, the comparison with Ready
    // below would fail.
    Enabled whileShown{};
    // Reads the controls while the box is still open. Checking them after the click alone would
    // not show whether the unmount came before the message or after it.
    fake::MsgBoxes().whileShown = [&](const fake::ShownBox&) { whileShown = Controls(); };
    fake::Click(L"&Extract");
    EXPECT_EQ(fake::MsgBoxes().shown,
              std::vector<fake::ShownBox>{fake::PlainBox(L"The copy was cancelled, and the image was unmounted.\r\n"
                                                         L"1 of the image's 2 files arrived whole in this folder:\r\n"
                                                         L"D:\\out")});
    // The text says that the image was unmounted, so this must already be true when the user reads
    // it. The next check makes sure that closing the box changes nothing more.
    EXPECT_EQ(whileShown, Ready);
    EXPECT_EQ(Controls(), Ready);
    EXPECT_FALSE(fake::Files().Exists(L"E:"));
    EXPECT_EQ(ServiceState(), -1);
}

}  // namespace
