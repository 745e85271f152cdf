// What a run does before its mount on the kinds of Windows it meets: 32-bit
// with the driver service, 64-bit without one, without the administrators'
// rights, with a service marked for deletion, from a folder the system does not see.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "src/ExitCodes.h"
#include "platform/files.h"
#include "src/modMain.h"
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
#include "tests/fake/fake_wmi.h"
#include "ui/frmMain.h"

namespace {

// The tests compare these command lines as whole strings and in order, so quoting and spacing
// count.
const std::wstring Folder = L"C:\\kavrolt";
const std::wstring Mount = L"\"C:\\kavrolt\\filedisk.exe\" /mount 1 \"C:\\images\\disc.iso\" /cd E:";
const std::wstring Umount = L"\"C:\\kavrolt\\filedisk.exe\" /umount E:";
const std::wstring Record = L"C:\\ProgramData\\kavrolt\\drive-E.txt";

// An unattended run of C:\images\disc.iso into C:\out on E:, the tools
// behaving as the real ones do; arrange runs before the program starts.
struct PreparedRun {
    // Stays -1 when Main returns without ending the program, which no expected exit code matches.
    int exitCode = -1;
    // Whether the run's own record of E: was there while the tree was copied.
    bool recordDuringCopy = false;

    // The order matters: the reset clears the last run, the defaults come next, and arrange runs
    // last so that it can override them. The fakes keep their state afterwards for the checks,
    // until the next PreparedRun clears it; checks on one run must therefore come before the next
    // is made.
    explicit PreparedRun(const std::function<void()>& arrange = [] {}) {
        fake::ResetAll();
        auto& fs = fake::Files();
        fs.AddFile(Folder + L"\\kavrolt.exe");
        fs.AddFile(L"C:\\images\\disc.iso");
        fs.AddFolder(L"C:\\out");
        fs.AddFolder(L"C:\\ProgramData");
        fs.AddFolder(L"C:\\Windows\\Temp");
        fake::Wmi().logicalDisks = {L"C:"};
        fake::App().commandLine = L"C:\\images\\disc.iso C:\\out E: /noboot";
        fake::SimulateTools();
        // The hook holds this object's address, so the object must stay in place during the run.
        // An arrange that sets its own onOperation replaces this one, and recordDuringCopy then
        // stays false.
        fake::ShellCopies().onOperation = [this](const platform::ShellFileOperationRecord&) {
            recordDuringCopy = fake::Files().Exists(Record);
        };
        arrange();
        try {
            modMain::Main(frmMain::Handle);
        } catch (const fake::ProgramEnded& ended) {
            // The fakes end the program by throwing, which brings the exit code back here without
            // ending the test process.
            exitCode = ended.exitCode;
        }
    }
};

bool Exists(const std::wstring& path) { return fake::Files().Exists(path); }

bool Wrote(const std::wstring& path) {
    // Looks for a line that starts with the write of this path; the space after the path keeps a
    // longer name with the same beginning from matching.
    for (const std::wstring& line : fake::FileWrites().log)
        if (line.rfind(L"write " + path + L" ", 0) == 0) return true;
    return false;
}

std::vector<std::wstring> Boxes() {
    std::vector<std::wstring> texts;
    for (const auto& box : fake::MsgBoxes().shown) texts.push_back(box.text);
    return texts;
}

int Sleeps(std::uint32_t milliseconds) {
    int count = 0;
    for (const std::wstring& line : fake::Processes().log)
        if (line == L"sleep " + std::to_wstring(milliseconds)) ++count;
    return count;
}

// Puts a record in place as an earlier run would have left it, in two bytes per character, low
// byte first: 'F' becomes 46 00. The folder and file are made first, then the contents are
// written.
void WriteRecord(const std::wstring& drive, const std::wstring& line) {
    fake::Files().AddFolder(L"C:\\ProgramData\\kavrolt");
    std::vector<std::uint8_t> bytes;
    for (const wchar_t c : line) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    fake::Files().AddFile(modMain::DriveRecordPath(drive));
    platform::WriteWholeFile(modMain::DriveRecordPath(drive), bytes);
}

TEST(DriverPreparation, SixtyFourBitWindowsGetsNoDriverFileAndNoServiceAndTheRunRecordsItsDrive) {
    const PreparedRun run([] { fake::System().is64Bit = true; });
    EXPECT_EQ(run.exitCode, ExitOk);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(fake::Tools().commands, (std::vector<std::wstring>{Mount, Umount}));
    EXPECT_FALSE(Wrote(Folder + L"\\filedisk.sys"));
    EXPECT_TRUE(Wrote(Folder + L"\\filedisk.exe"));
    EXPECT_TRUE(fake::Scm().log.empty()) << "no call of the Service Control Manager at all";
    EXPECT_TRUE(run.recordDuringCopy) << "a killed run's drive must be known to the next";
    EXPECT_FALSE(Exists(Record));
    EXPECT_FALSE(Exists(L"C:\\ProgramData\\kavrolt")) << "the records' folder goes with the last record";
    EXPECT_FALSE(Exists(Folder + L"\\filedisk.exe"));
}

TEST(DriverPreparation, SixtyFourBitRunGoesOnWhenItsRecordCannotBeWritten) {
    const PreparedRun run([] {
        fake::System().is64Bit = true;
        // With the parent folder read-only the record cannot be stored. That must not stop the
        // run: the mount, the copy and the unmount still happen and no box is shown.
        fake::Files().readOnly.insert(fake::Files().Key(L"C:\\ProgramData"));
    });
    EXPECT_EQ(run.exitCode, ExitOk);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(run.recordDuringCopy);
    EXPECT_EQ(fake::Tools().commands, (std::vector<std::wstring>{Mount, Umount}));
}

TEST(DriverPreparation, ThirtyTwoBitWindowsMakesTheServiceFromProgramFolderAndKeepsNoRecord) {
    // Nothing to arrange: SystemState starts as 32-bit with the administrators' rights, and no
    // service exists.
    const PreparedRun run;
    EXPECT_EQ(run.exitCode, ExitOk);
    EXPECT_TRUE(Wrote(Folder + L"\\filedisk.sys"));
    ASSERT_EQ(fake::Scm().created.size(), 1u);
    EXPECT_EQ(fake::Scm().created[0].binaryPath, Folder + L"\\filedisk.sys");
    EXPECT_FALSE(run.recordDuringCopy);
    // The service made for the mount is removed again before the program ends.
    EXPECT_FALSE(fake::Scm().services.count(L"FileDisk"));
}

// The service as the run finds it: none, stopped from another folder, left
// running by a failed mount. Each ends made from ours, started for the mount
// and gone afterwards; a missing one costs no look beyond the table's state
// and the install's own, and no handle of the manager stays open.
TEST(DriverPreparation, TheServiceFoundIsMadeFromOursWithNoLookMoreThanItNeeds) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // Counted only where no service exists beforehand; the other cases may need further opens
        // to deal with the one they find.
        int serviceOpensBeforeCreate;  // -1: not counted
    };
    const std::vector<Case> cases{
        {"None", [] {}, 2},
        {"StoppedFromAnotherFolder", [] { fake::AddFileDisk(1).settings.binaryPath = L"D:\\other\\filedisk.sys"; }, -1},
        {"LeftRunning",
         [] {
             fake::AddFileDisk(4).settings.binaryPath = Folder + L"\\filedisk.sys";
             fake::Files().AddFile(Folder + L"\\filedisk.sys");
         },
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Noted during the copy, because the service is gone by the time the run returns.
        std::wstring pathWhileMounted;
        std::uint32_t stateWhileMounted = 0;
        const PreparedRun run([&] {
            c.arrange();
            // Set from within arrange, so it takes the place of the hook PreparedRun installed.
            fake::ShellCopies().onOperation = [&](const platform::ShellFileOperationRecord&) {
                const auto service = fake::Scm().services.find(L"FileDisk");
                // Without a service the path stays empty and the state 0, so the checks below fail
                // rather than pass unnoticed.
                if (service == fake::Scm().services.end()) return;
                pathWhileMounted = service->second.settings.binaryPath;
                stateWhileMounted = service->second.state;
            };
        });
        EXPECT_EQ(run.exitCode, ExitOk);
        EXPECT_EQ(pathWhileMounted, Folder + L"\\filedisk.sys");
        EXPECT_EQ(stateWhileMounted, 4u);
        EXPECT_FALSE(fake::Scm().services.count(L"FileDisk"));
        // A handle left open would keep a deleted service marked for deletion on real Windows, and
        // the next run could not create it.
        EXPECT_TRUE(fake::Scm().open.empty());
        if (c.serviceOpensBeforeCreate < 0) continue;
        int opens = 0;
        for (const std::wstring& call : fake::Scm().log) {
            // Only the opens before the first create count; those for the later start and removal
            // are left out.
            if (call.rfind(L"CreateServiceA", 0) == 0) break;
            if (call.rfind(L"OpenServiceA", 0) == 0) ++opens;
        }
        EXPECT_EQ(opens, c.serviceOpensBeforeCreate);
    }
}

// On 64-bit Windows a killed run's image stays attached: the next run finds it
// through its record, unmounts it when the tool still lists it so and its run
// has ended, and drops a record that no longer matches.
TEST(DriverPreparation, SixtyFourBitRunUnmountsTheDrivesThatKilledRunsLeft) {
    struct Case {
        const char* name;
        std::wstring recorded;  // the record of F:
        bool runEnded;          // whether F:'s run has ended
        bool unmounted;
        bool recordKept;
    };
    // The tool lists F: as holding old.iso in all three cases. A matching record of an ended run
    // leads to an unmount and goes; a record naming other.iso goes without one; a live run keeps
    // both its drive and its record.
    const Case cases[] = {
        {"KilledRun", L"F: C:\\images\\old.iso", true, true, false},
        {"LetterNowHoldsAnotherImage", L"F: C:\\images\\other.iso", true, false, false},
        {"LiveRun", L"F: C:\\images\\old.iso", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PreparedRun run([&c] {
            fake::System().is64Bit = true;
            fake::Tools().otherMounts = {L"F:"};
            fake::Tools().images[L"F:"] = L"C:\\images\\old.iso";
            // The fake refuses the drive lock of a mounted letter unless its run is listed here,
            // which is how the program can tell a killed run from a live one.
            if (c.runEnded) fake::RunLocks().endedRuns = {L'F'};
            WriteRecord(L"F:", c.recorded);
        });
        EXPECT_EQ(run.exitCode, ExitOk);
        const std::wstring umountF = L"\"C:\\kavrolt\\filedisk.exe\" /umount F:";
        // The leftover drive is unmounted before the run mounts its own image.
        const std::vector<std::wstring> expected = c.unmounted ? std::vector<std::wstring>{umountF, Mount, Umount}
                                                               : std::vector<std::wstring>{Mount, Umount};
        EXPECT_EQ(fake::Tools().commands, expected);
        EXPECT_EQ(Exists(modMain::DriveRecordPath(L"F:")), c.recordKept);
        // The cleanup on 64-bit Windows goes through the tool alone, without the service manager.
        EXPECT_TRUE(fake::Scm().log.empty());
    }
}

TEST(DriverPreparation, WithoutTheAdministratorsRightsNothingIsWrittenOrMadeAndTheBoxSaysSo) {
    const std::wstring Administrator =
        L"kavrolt must run as an administrator to mount an image.  Please start it again with \"Run as "
        L"administrator\".";
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // The refusal comes from a different step in each case: the token, opening the manager,
    // starting the service, creating it, and the mount itself. All must end in the same box and
    // exit code, with nothing left behind.
    const Case cases[] = {
        {"FilteredToken", [] { fake::System().administrator = false; }},
        {"ManagerRefused", [] { fake::Scm().managerOpenError = 5; }},
        {"StartRefused", [] { fake::Scm().failing[L"StartServiceA"] = 5; }},
        {"PrivilegeNotHeld", [] { fake::Scm().failing[L"CreateServiceA"] = 1314; }},
        {"AttachRefused",
         [] {
             // No service is used on 64-bit Windows, so here the refusal can only come from the
             // mount. That is why the check for no commands leaves this case out.
             fake::System().is64Bit = true;
             fake::Tools().mountDenied = true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PreparedRun run(c.arrange);
        EXPECT_EQ(run.exitCode, ExitRunFailed);
        EXPECT_EQ(Boxes(), std::vector<std::wstring>{Administrator});
        if (std::string(c.name) != "AttachRefused") {
            EXPECT_TRUE(fake::Tools().commands.empty()) << "no mount is tried";
        }
        EXPECT_FALSE(Exists(Folder + L"\\filedisk.exe"));
        EXPECT_FALSE(Exists(Folder + L"\\filedisk.sys"));
        // Matters most for StartRefused, where the service has been created by the time error 5
        // arrives.
        EXPECT_FALSE(fake::Scm().services.count(L"FileDisk")) << "a service made before the refusal goes";
    }
    // Run again on its own, because the logs now hold the loop's last case. Only the token check
    // comes early enough to promise that nothing was written; the other cases check just what
    // remains.
    const PreparedRun filtered([] { fake::System().administrator = false; });
    EXPECT_TRUE(fake::FileWrites().log.empty()) << "the token is checked before anything is written";
    EXPECT_TRUE(fake::Scm().created.empty());
}

TEST(DriverPreparation, AServiceMarkedForDeletionIsAskedAgainUntilItHasGone) {
    // The first two creations are refused and the third works, so two waits of 250 ms are
    // expected, one for each refusal.
    const PreparedRun run([] { fake::Scm().failingNext[L"CreateServiceA"] = {1072, 1072}; });
    EXPECT_EQ(run.exitCode, ExitOk);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Sleeps(250), 2);
    EXPECT_EQ(fake::Tools().commands, (std::vector<std::wstring>{Mount, Umount}));

    // The old service still reads as installed while it is marked; its start fails.
    const PreparedRun marked([] {
        fake::AddFileDisk(1).settings.binaryPath = Folder + L"\\filedisk.sys";
        // Here the creation is not what fails: the service is found with the right path and its
        // start reports 1072 once, which costs one wait.
        fake::Scm().failingNext[L"StartServiceA"] = {1072};
    });
    EXPECT_EQ(marked.exitCode, ExitOk);
    EXPECT_EQ(Sleeps(250), 1);
}

TEST(DriverPreparation, AServiceThatStaysMarkedOrFailsOtherwiseIsNamedAndNothingIsLeft) {
    struct Case {
        const char* name;
        std::wstring call;
        std::uint32_t error;
        std::wstring box;
        // 19 waits of 250 ms make 4.75 s before the run gives up. Error 577 is not worth waiting
        // for, so it has none.
        int sleeps;
    };
    const Case cases[] = {
        {"StaysMarked", L"CreateServiceA", 1072,
         L"kavrolt could not make its driver service FileDisk again: Windows still holds the old one, marked for "
         L"deletion, while a program has it open.  Please close the Services window (services.msc) or any other "
         L"such program and try again.",
         19},
        {"DriverNotLoaded", L"StartServiceA", 577, L"kavrolt could not start its driver service FileDisk: Error 577.",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Uses the lasting table, so the call fails however often it is tried.
        const PreparedRun run([&c] { fake::Scm().failing[c.call] = c.error; });
        EXPECT_EQ(run.exitCode, ExitRunFailed);
        EXPECT_EQ(Boxes(), std::vector<std::wstring>{c.box});
        EXPECT_EQ(Sleeps(250), c.sleeps) << "about 5 s in all";
        EXPECT_TRUE(fake::Tools().commands.empty());
        EXPECT_FALSE(fake::Scm().services.count(L"FileDisk"));
        EXPECT_FALSE(Exists(Folder + L"\\filedisk.exe"));
        EXPECT_FALSE(Exists(Folder + L"\\filedisk.sys"));
    }
}

// The system loads the driver in its own context, where one logon's network
// and SUBST letters do not exist: the service gets a local copy instead.
TEST(DriverPreparation, FromAFolderTheSystemDoesNotSeeTheServiceLoadsALocalCopyThatGoesAfterwards) {
    const std::wstring Copy = L"C:\\Windows\\Temp\\kavrolt-filedisk.sys";
    std::wstring binaryPathWhileMounted;
    bool copyWhileMounted = false;
    const PreparedRun run([&] {
        // Makes the program's own folder count as one the system cannot see, as if it were on a
        // share.
        fake::System().notLocal = {Folder};
        // The simulated tools already use this hook. Their handler is captured by value and called
        // at the end, as the mount would otherwise have no effect and the run could not go on.
        const auto simulate = fake::Processes().onStart;
        fake::Processes().onStart = [&, simulate](const std::wstring& command) {
            // Looks at the moment the mount command starts: the service must already point to the
            // copy, and the copy must already be on the disk.
            if (command == Mount) {
                binaryPathWhileMounted = fake::Scm().services[L"FileDisk"].settings.binaryPath;
                copyWhileMounted = fake::Files().Exists(Copy);
            }
            simulate(command);
        };
    });
    EXPECT_EQ(run.exitCode, ExitOk);
    EXPECT_EQ(binaryPathWhileMounted, Copy);
    EXPECT_TRUE(copyWhileMounted);
    // Both the service and its copy must be gone, or a driver file would pile up in the system's
    // temporary folder.
    EXPECT_FALSE(Exists(Copy)) << "the copy goes with the service";
    EXPECT_FALSE(fake::Scm().services.count(L"FileDisk"));
}

}  // namespace
