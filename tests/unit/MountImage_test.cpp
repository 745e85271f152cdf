// The one mount of both faces: what MountImage makes of each machine, and how
// the window and the unattended run each end on it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/runlock.h"
#include "src/ExitCodes.h"
#include "src/modMain.h"
#include "src/modMain_parts.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_app.h"
#include "tests/fake/fake_files.h"
#include "tests/fake/fake_mount.h"
#include "tests/fake/fake_msgbox.h"
#include "tests/fake/fake_probe.h"
#include "tests/fake/fake_process.h"
#include "tests/fake/fake_runlock.h"
#include "tests/fake/fake_scm.h"
#include "tests/fake/fake_shellcopy.h"
#include "tests/fake/fake_system.h"
#include "tests/fake/fake_window.h"
#include "tests/fake/fake_wmi.h"
#include "ui/frmMain.h"

namespace {

using modMain::MountResult;
using platform::ControlKind;

const std::wstring Image = L"C:\\images\\disc.iso";
const std::wstring Tool = L"C:\\kavrolt\\filedisk.exe";
const std::wstring Driver = L"C:\\kavrolt\\filedisk.sys";
const std::wstring Administrator =
    L"kavrolt must run as an administrator to mount an image.  Please start it again with \"Run as administrator\".";

std::wstring MountOn(const std::wstring& drive) {
    return L"\"C:\\kavrolt\\filedisk.exe\" /mount 1 \"C:\\images\\disc.iso\" /cd " + drive;
}
std::wstring UmountOf(const std::wstring& drive) { return L"\"C:\\kavrolt\\filedisk.exe\" /umount " + drive; }

std::wstring Unusable(const std::wstring& drive) {
    return drive + L" was unable to be mounted.  Please specify a different drive letter.";
}

bool ServiceExists() { return fake::Scm().services.count(L"FileDisk") != 0; }
bool Exists(const std::wstring& path) { return fake::Files().Exists(path); }

// In the tool's mount, the driver's table is made to say otherwise (before the
// mount prints it).
void AfterTheMount(std::function<void(const std::wstring& drive)> change) {
    const auto tools = fake::Processes().onStart;
    fake::Processes().onStart = [tools, change](const std::wstring& command) {
        tools(command);
        if (command.find(L" /mount 1 ") == std::wstring::npos) return;
        change(command.substr(command.size() - 2));
        if (!fake::Tools().mountPrintsNoTable) fake::OutputOfProcessBeingStarted().standardOutput = fake::TableLines();
    };
}

struct Case {
    const char* name;
    std::wstring drive;
    std::function<void()> arrange;
    MountResult result;
    std::wstring box;                    // empty when mounted
    std::vector<std::wstring> commands;  // the control tool's, but for its listings
    bool written;                        // the preparation wrote the control tool
};

// clang-format off
std::vector<Case> Cases() {
    return {
        {"a free letter", L"E:", [] {}, MountResult::Mounted, L"", {MountOn(L"E:")}, true},
        // The drive lists nothing, but the table has the image on it.
        {"a root without visible entries", L"E:", [] { fake::Tools().imageTree.clear(); },
         MountResult::Mounted, L"", {MountOn(L"E:")}, true},
        {"C:, the system's drive", L"C:", [] {}, MountResult::LetterUnusable, Unusable(L"C:"), {}, false},
        {"a letter mapped to a folder", L"M:", [] { fake::Files().AddFile(L"M:\\mine.txt"); },
         MountResult::LetterUnusable, Unusable(L"M:"), {}, false},
        {"the tool refuses the letter", L"E:", [] { fake::Tools().mountFails = true; },
         MountResult::LetterUnusable, Unusable(L"E:"), {MountOn(L"E:")}, true},
        // A tool that ends with 0 does not make a mount of the image: only the table does.
        {"the table has another image on the drive", L"E:",
         [] { AfterTheMount([](const std::wstring& drive) { fake::Tools().images[drive] = L"C:\\images\\x.iso"; }); },
         MountResult::LetterUnusable, Unusable(L"E:"), {MountOn(L"E:"), UmountOf(L"E:")}, true},
        {"the table does not list the drive", L"E:",
         [] { AfterTheMount([](const std::wstring&) { fake::Tools().mounted.clear(); }); },
         MountResult::LetterUnusable, Unusable(L"E:"), {MountOn(L"E:"), UmountOf(L"E:")}, true},
        {"the tool refuses the image", L"E:", [] { fake::Tools().imageRefusal = L"the file is no CD/DVD image"; },
         MountResult::ImageRefused, L"C:\\images\\disc.iso could not be mounted: the file is no CD/DVD image",
         {MountOn(L"E:")}, true},
        {"Windows refuses the mount for want of rights", L"E:", [] { fake::Tools().mountDenied = true; },
         MountResult::RightsDenied, Administrator, {MountOn(L"E:")}, true},
        {"kavrolt is no administrator", L"E:", [] { fake::System().administrator = false; },
         MountResult::RightsDenied, Administrator, {}, false},
        {"the service manager refuses the rights", L"E:", [] { fake::Scm().managerOpenError = 5; },
         MountResult::RightsDenied, Administrator, {}, true},
        {"the service does not start", L"E:", [] { fake::Scm().failing[L"StartServiceA"] = 577; },
         MountResult::ServiceFailed, L"kavrolt could not start its driver service FileDisk: Error 577.", {}, true},
        // Windows' own attach, listed by the tool: no driver and no service.
        {"a free letter on 64-bit Windows", L"E:", [] { fake::System().is64Bit = true; },
         MountResult::Mounted, L"", {MountOn(L"E:")}, true},
        {"64-bit Windows: the tool lists nothing on the drive", L"E:",
         [] {
             fake::System().is64Bit = true;
             AfterTheMount([](const std::wstring&) { fake::Tools().mounted.clear(); });
         },
         MountResult::LetterUnusable, Unusable(L"E:"), {MountOn(L"E:"), UmountOf(L"E:")}, true},
    };
}
// clang-format on

// The program in C:\kavrolt, the image, C:\out; C: and D: in use.
void Machine(const Case& c) {
    // As the program's end drops them after each case.
    modMain::ReleaseMountedDrive();
    modMain::MountLock.reset();
    modMain::SetCleanUpAfterMount(nullptr);
    fake::ResetAll();
    fake::Files().AddFile(L"C:\\kavrolt\\kavrolt.exe");
    fake::Files().AddFile(Image);
    fake::Files().AddFolder(L"C:\\out");
    fake::Files().AddFolder(L"C:\\ProgramData");
    fake::Files().AddFile(L"D:\\data.txt");
    fake::Wmi().logicalDisks = {L"C:", L"D:"};
    fake::SimulateTools();
    c.arrange();
}

// Nothing of a mount that did not come through is left, also while its box is up.
struct LeftWhileBoxShown {
    bool mounted = false, service = false, driveHeld = false, toolFiles = false;
};
LeftWhileBoxShown Left() {
    return {!fake::Tools().mounted.empty(), ServiceExists(), !fake::RunLocks().ownDrives.empty(), Exists(Tool)};
}
TEST(MountImage, OutcomesAndWhatEachLeaves) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Machine(c);
        modMain::MountOutcome outcome;
        {
            const platform::RunLock lock(platform::TakeRunLock());
            outcome = modMain::MountImage(Image, c.drive);
        }
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.message, c.box);
        EXPECT_EQ(fake::Tools().commands, c.commands);
        EXPECT_TRUE(fake::MsgBoxes().shown.empty()) << "the face shows the box";
        EXPECT_EQ(Exists(Tool), c.written) << "the FileDisk files are the face's to keep or delete";
        if (c.result == MountResult::Mounted) {
            EXPECT_EQ(fake::Tools().mounted, std::vector<std::wstring>{c.drive});
            EXPECT_EQ(fake::RunLocks().ownDrives, std::vector<wchar_t>{c.drive[0]}) << "held";
            {
                const platform::RunLock lock(platform::TakeRunLock());
                modMain::UnmountImage(c.drive);
            }
            EXPECT_EQ(fake::Tools().commands.back(), UmountOf(c.drive));
            EXPECT_TRUE(Exists(Tool)) << "the unmount leaves the FileDisk files too";
        }
        EXPECT_TRUE(fake::Tools().mounted.empty());
        EXPECT_FALSE(Exists(L"E:"));
        EXPECT_FALSE(ServiceExists());
        EXPECT_TRUE(fake::RunLocks().ownDrives.empty());
        EXPECT_FALSE(Exists(L"C:\\ProgramData\\kavrolt")) << "no record of a drive is left on 64-bit Windows";
        EXPECT_TRUE(Exists(L"D:\\data.txt"));
    }
}

// The mount prints the table after it, so its check starts no /list; a mount
// that printed none (its look at the table failed) is checked by /list.
TEST(MountImage, TheCheckReadsTheTableThatTheMountPrinted) {
    struct TableCase {
        const char* name;
        bool mountPrintsNoTable;
        bool anotherImage;  // the table has another image on the drive
        bool is64Bit;
        int listings;
        MountResult result;
    };
    const TableCase cases[] = {
        {"printed by the mount", false, false, false, 0, MountResult::Mounted},
        {"printed by the mount, another image", false, true, false, 0, MountResult::LetterUnusable},
        {"not printed: listed", true, false, false, 1, MountResult::Mounted},
        {"not printed: listed, another image", true, true, false, 1, MountResult::LetterUnusable},
        {"64-bit Windows, printed by the mount", false, false, true, 0, MountResult::Mounted},
        {"64-bit Windows, not printed: listed", true, false, true, 1, MountResult::Mounted},
    };
    for (const TableCase& t : cases) {
        SCOPED_TRACE(t.name);
        Machine(Cases().front());
        fake::System().is64Bit = t.is64Bit;
        fake::Tools().mountPrintsNoTable = t.mountPrintsNoTable;
        if (t.anotherImage)
            AfterTheMount([](const std::wstring& drive) { fake::Tools().images[drive] = L"C:\\images\\x.iso"; });
        const platform::RunLock lock(platform::TakeRunLock());
        const int before = fake::Tools().listings;
        EXPECT_EQ(modMain::MountImage(Image, L"E:").result, t.result);
        EXPECT_EQ(fake::Tools().listings - before, t.listings);
        if (t.result == MountResult::Mounted) modMain::UnmountImage(L"E:");
        EXPECT_TRUE(fake::Tools().mounted.empty());
    }
}

// The window: the box once the mount is undone, and back to before Mount; the
// FileDisk files stay until the window unloads.
TEST(MountImage, TheWindowShowsTheBoxAndIsReadyAgain) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Machine(c);
        frmMain::Show();
        fake::Type(fake::ControlByKind(ControlKind::TextBox), Image);
        fake::Control(fake::ControlByKind(ControlKind::DropDownCombo)).layout.text = c.drive;
        static std::vector<LeftWhileBoxShown> seen;
        seen.clear();
        fake::MsgBoxes().whileShown = [](const fake::ShownBox&) { seen.push_back(Left()); };
        fake::Click(L"&Mount");
        EXPECT_EQ(fake::Tools().commands, c.commands);
        const bool mounted = c.result == MountResult::Mounted;
        EXPECT_EQ(fake::Control(fake::ControlByText(L"&Extract")).layout.enabled, mounted);
        EXPECT_EQ(fake::Control(fake::ControlByText(L"&Mount")).layout.enabled, !mounted);
        EXPECT_EQ(fake::Control(fake::ControlByKind(ControlKind::DropDownCombo)).layout.enabled, !mounted);
        EXPECT_EQ(fake::Windows().focused, fake::ControlByText(mounted ? L"&Extract" : L"&Mount"));
        if (mounted) {
            EXPECT_TRUE(fake::MsgBoxes().shown.empty());
            fake::Click(L"&Unmount");
        } else {
            EXPECT_EQ(fake::MsgBoxes().shown, std::vector<fake::ShownBox>{fake::PlainBox(c.box)});
            EXPECT_EQ(seen.size(), 1u);
            for (const LeftWhileBoxShown& left : seen) {
                EXPECT_FALSE(left.mounted);
                EXPECT_FALSE(left.service);
                EXPECT_FALSE(left.driveHeld);
            }
        }
        EXPECT_EQ(Exists(Tool), c.written || mounted);
        EXPECT_TRUE(fake::Tools().mounted.empty());
        EXPECT_FALSE(ServiceExists());
    }
}

// The unattended run: the box after its clean-up, exit code 2, no copy, nothing left.
TEST(MountImage, TheUnattendedRunShowsTheBoxAndEndsWithCode2) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Machine(c);
        int copies = 0;
        fake::ShellCopies().onOperation = [&copies](const platform::ShellFileOperationRecord&) { ++copies; };
        static std::vector<LeftWhileBoxShown> seen;
        seen.clear();
        fake::MsgBoxes().whileShown = [](const fake::ShownBox&) { seen.push_back(Left()); };
        fake::App().commandLine = L"\"C:\\images\\disc.iso\" C:\\out " + c.drive + L" /noboot";
        int exitCode = -1;
        try {
            modMain::Main(frmMain::Handle);
        } catch (const fake::ProgramEnded& ended) {
            exitCode = ended.exitCode;
        }
        if (c.result == MountResult::Mounted) {
            EXPECT_EQ(exitCode, ExitOk);
            EXPECT_TRUE(fake::MsgBoxes().shown.empty());
            EXPECT_EQ(copies, fake::Tools().imageTree.empty() ? 0 : 1) << "an empty root has nothing to copy";
            std::vector<std::wstring> commands = c.commands;
            commands.push_back(UmountOf(c.drive));
            EXPECT_EQ(fake::Tools().commands, commands);
        } else {
            EXPECT_EQ(exitCode, ExitRunFailed);
            EXPECT_EQ(fake::MsgBoxes().shown, std::vector<fake::ShownBox>{fake::PlainBox(c.box)});
            EXPECT_EQ(copies, 0) << "not even another drive's tree";
            EXPECT_EQ(fake::Tools().commands, c.commands);
            EXPECT_EQ(seen.size(), 1u);
            for (const LeftWhileBoxShown& left : seen) {
                EXPECT_FALSE(left.mounted);
                EXPECT_FALSE(left.service);
                EXPECT_FALSE(left.driveHeld);
                EXPECT_FALSE(left.toolFiles);
            }
            EXPECT_TRUE(fake::Windows().windows.empty()) << "the window is never loaded";
        }
        EXPECT_FALSE(Exists(Tool));
        EXPECT_FALSE(Exists(Driver));
        EXPECT_TRUE(fake::Tools().mounted.empty());
        EXPECT_FALSE(ServiceExists());
        EXPECT_TRUE(Exists(L"D:\\data.txt"));
    }
}

}  // namespace
