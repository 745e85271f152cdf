// The unattended run end to end against the fake platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "src/ExitCodes.h"
#include "src/modMain.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_app.h"
#include "tests/fake/fake_files.h"
#include "tests/fake/fake_mount.h"
#include "tests/fake/fake_msgbox.h"
#include "tests/fake/fake_probe.h"
#include "tests/fake/fake_process.h"
#include "tests/fake/fake_resources.h"
#include "tests/fake/fake_runlock.h"
#include "tests/fake/fake_scm.h"
#include "tests/fake/fake_shellcopy.h"
#include "tests/fake/fake_window.h"
#include "tests/fake/fake_wmi.h"
#include "ui/frmMain.h"

namespace {

const std::wstring Folder = L"C:\\kavrolt";
// The exact command line expected for the mount on E:. The image path is quoted because it holds a
// blank. With * as the drive argument the same line is expected, as C: and D: are taken and E: is
// the next letter.
const std::wstring Mount = L"\"C:\\kavrolt\\filedisk.exe\" /mount 1 \"C:\\images\\my disc.iso\" /cd E:";
const std::wstring Boot = L"\"C:\\kavrolt\\BootExtract.exe\" E:";
const std::wstring Umount = L"\"C:\\kavrolt\\filedisk.exe\" /umount E:";
// Names the letter, so it fits runs on E: alone; the test that mounts on D: spells out its own
// text.
const std::wstring MountFailed = L"E: was unable to be mounted.  Please specify a different drive letter.";

struct Copy {
    std::wstring from;
    std::wstring to;
    std::wstring currentFolder;
    bool ownerLoadedHidden;  // the shell's dialogs are owned by the main window, loaded hidden
};

// A machine with the program in C:\kavrolt, the image in C:\images, C:\out
// and C:\work (the current folder); the tools behave as the real ones do.
struct UnattendedRun {
    std::vector<Copy> copies;
    // Starts with /list are left out, so the places stay fixed in a run without leftovers: 0 is
    // the mount, 1 is BootExtract when it runs, and the last is the unmount.
    std::vector<std::wstring> currentAtStart;  // the current folder as each tool started
    // Stays -1 when Main returns without ending the program, so a test that expects an exit code
    // also fails on a plain return.
    int exitCode = -1;

    explicit UnattendedRun(
        const std::wstring& commandLine, const std::function<void()>& arrange = [] {}) {
        fake::ResetAll();
        auto& fs = fake::Files();
        fs.AddFile(Folder + L"\\kavrolt.exe");
        fs.AddFile(L"C:\\images\\my disc.iso");
        fs.AddFolder(L"C:\\out");
        fs.AddFolder(L"C:\\work");
        fs.AddDrive(L"D:");
        fs.currentFolders[L"C:"] = L"C:\\work";
        fake::Wmi().logicalDisks = {L"C:", L"D:"};
        fake::App().commandLine = commandLine;
        fake::SimulateTools();
        const auto simulate = fake::Processes().onStart;
        fake::Processes().onStart = [this, simulate](const std::wstring& command) {
            if (command.find(L" /list") == std::wstring::npos)
                currentAtStart.push_back(fake::Files().Key(platform::CurrentFolder()));
            simulate(command);
        };
        fake::ShellCopies().onOperation = [this](const platform::ShellFileOperationRecord& record) {
            copies.push_back({record.pFrom.substr(0, record.pFrom.size() - 2),
                              record.pTo.substr(0, record.pTo.size() - 2), fake::Files().Key(platform::CurrentFolder()),
                              platform::WindowExists(record.hwnd) && !fake::Window(record.hwnd).visible});
        };
        arrange();
        try {
            modMain::Main(frmMain::Handle);
        } catch (const fake::ProgramEnded& ended) {
            exitCode = ended.exitCode;
        }
    }
};

bool Exists(const std::wstring& path) { return fake::Files().Exists(path); }
// The fake file system's own form of a path, in which names compare regardless of case.
std::wstring Key(const std::wstring& path) { return fake::Files().Key(path); }
// Tells whether the service is registered at all, not whether it runs; tests that care about
// running look at its state as well.
bool ServiceExists() { return fake::Scm().services.count(L"FileDisk") != 0; }

struct SwitchCase {
    const char* name;
    std::wstring argument4;
    bool copy;
    bool boot;
};

TEST(RunUnattended, FourthArgumentChoosesCopyBootImagesOrBoth) {
    const SwitchCase cases[] = {
        {"Missing", L"", true, true},
        {"Boot", L"/boot", false, true},
        {"NoBoot", L"/noboot", true, false},
        {"BootInCapitals", L"/BOOT", true, true},
        {"NoBootMixedCase", L"/NoBoot", true, true},
        {"Other", L"/both", true, true},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        const UnattendedRun run(L"\"C:\\images\\my disc.iso\" C:\\out * " + c.argument4);
        EXPECT_EQ(run.exitCode, ExitOk);
        EXPECT_TRUE(fake::MsgBoxes().shown.empty()) << "a complete run shows nothing";

        std::vector<std::wstring> commands{Mount};
        if (c.boot) commands.push_back(Boot);
        commands.push_back(Umount);
        EXPECT_EQ(fake::Tools().commands, commands);
        for (const std::wstring& line : fake::Processes().log)
            if (line.rfind(L"start ", 0) == 0) {
                EXPECT_EQ(line.substr(line.size() - 7), L" show 0") << "hidden";
            }

        if (c.copy) {
            ASSERT_EQ(run.copies.size(), 1u);
            EXPECT_EQ(run.copies[0].from, L"E:\\*.*");
            EXPECT_EQ(run.copies[0].to, L"C:\\out");
            EXPECT_EQ(run.copies[0].currentFolder, Key(L"C:\\out"));
            EXPECT_TRUE(run.copies[0].ownerLoadedHidden);
            ASSERT_EQ(fake::Windows().windows.size(), 1u) << "the copy loads the window";
            EXPECT_FALSE(fake::Windows().windows[0].visible);
            EXPECT_FALSE(fake::Windows().windows[0].destroyed) << "no unload step runs";
        } else {
            EXPECT_TRUE(run.copies.empty());
            EXPECT_TRUE(fake::Windows().windows.empty()) << "without a copy the window is never loaded";
        }
        if (c.boot) {
            EXPECT_EQ(run.currentAtStart[1], Key(L"C:\\out")) << "BootExtract writes into the destination";
            EXPECT_TRUE(Exists(L"C:\\out\\eltorito_img1_bios.img"));
        }
        EXPECT_EQ(run.currentAtStart.back(), Key(Folder)) << "the unmount runs in ProgramFolder";
        EXPECT_FALSE(Exists(Folder + L"\\filedisk.exe"));
        EXPECT_FALSE(Exists(Folder + L"\\filedisk.sys"));
        EXPECT_FALSE(Exists(Folder + L"\\BootExtract.exe"));
        EXPECT_FALSE(ServiceExists());
        EXPECT_FALSE(Exists(L"E:")) << "unmounted";
    }
}

// With /noboot the run has no use for BootExtract, yet a leftover BootExtract.exe must go as well.
// The clean-up therefore cannot depend on which tools this run started.
TEST(RunUnattended, LeftoverToolFilesAreGoneAfterACompleteRun) {
    for (const std::wstring argument4 : {L"/noboot", L"/boot", L""}) {
        const UnattendedRun run(L"\"C:\\images\\my disc.iso\" C:\\out E: " + argument4, [] {
            for (const wchar_t* name : {L"\\filedisk.exe", L"\\filedisk.sys", L"\\BootExtract.exe"})
                fake::Files().AddFile(Folder + name);
        });
        EXPECT_EQ(run.exitCode, ExitOk);
        EXPECT_FALSE(Exists(Folder + L"\\filedisk.exe"));
        EXPECT_FALSE(Exists(Folder + L"\\filedisk.sys"));
        EXPECT_FALSE(Exists(Folder + L"\\BootExtract.exe"));
    }
}

// What a failed mount leaves: the service running from the driver file, which
// cannot be deleted or written while the driver holds it.
void LeftoverFromAFailedMount() {
    // State 4 is a running service. Its path points at the driver file in this same folder, which
    // ties the service to the file that is blocked below.
    fake::AddFileDisk(4).settings.binaryPath = Folder + L"\\filedisk.sys";
    fake::Files().AddFile(Folder + L"\\filedisk.exe");
    fake::Files().AddFile(Folder + L"\\filedisk.sys");
    // The service is looked up anew at each question, so the file is blocked exactly as long as
    // the service exists and runs. Once the run stops or removes the service, the same path can be
    // written and deleted.
    fake::FileWrites().inUse = [](const std::wstring& path) {
        const auto service = fake::Scm().services.find(L"FileDisk");
        return path == Folder + L"\\filedisk.sys" && service != fake::Scm().services.end() &&
               service->second.state == 4;
    };
}

TEST(RunUnattended, ARunAfterAFailedMountReleasesTheLeftoverDriverAndCleansUp) {
    // Both checks on filedisk.sys depend on the service being released in time: the run needs the
    // driver file for its own mount and has to delete it at the end.
    const UnattendedRun run(L"\"C:\\images\\my disc.iso\" C:\\out E:", LeftoverFromAFailedMount);
    EXPECT_EQ(run.exitCode, ExitOk);
    EXPECT_TRUE(fake::MsgBoxes().shown.empty());
    EXPECT_EQ(run.copies.size(), 1u);
    EXPECT_FALSE(ServiceExists());
    EXPECT_FALSE(Exists(Folder + L"\\filedisk.exe"));
    EXPECT_FALSE(Exists(Folder + L"\\filedisk.sys"));
}

// Pins the order of writes, folder changes and removals in a full run with copy and boot images.
// The tool starts are kept in another log and are not seen here.
TEST(RunUnattended, StepsComeInTheirOrder) {
    const UnattendedRun run(L"\"C:\\images\\my disc.iso\" C:\\out E:");
    std::vector<std::wstring> fileSteps;  // without the byte counts of the writes
    for (const std::wstring& line : fake::FileWrites().log) {
        // Entries for held files are no steps of the run's file work and would only disturb the
        // comparison.
        if (line.rfind(L"hold ", 0) == 0) continue;
        // A write entry ends with a blank and the byte count. Cutting at the last blank turns
        // "write C:\kavrolt\filedisk.exe 123" into "write C:\kavrolt\filedisk.exe", and would
        // leave a path with blanks whole.
        fileSteps.push_back(line.rfind(L"write ", 0) == 0 ? line.substr(0, line.rfind(L' ')) : line);
    }
    // BootExtract.exe is written only after the change to the destination and removed before the
    // change back. The filedisk pair goes last, because the unmount still needs filedisk.exe.
    EXPECT_EQ(fileSteps,
              (std::vector<std::wstring>{L"write C:\\kavrolt\\filedisk.exe", L"write C:\\kavrolt\\filedisk.sys",
                                         L"cd C:\\out", L"write C:\\kavrolt\\BootExtract.exe",
                                         L"remove C:\\kavrolt\\BootExtract.exe", L"cd C:\\kavrolt",
                                         L"remove C:\\kavrolt\\filedisk.exe", L"remove C:\\kavrolt\\filedisk.sys"}));
}

// A run that mounts nothing ends with its box and leaves nothing: no tool
// file, no service, and no destination folder that it made.
TEST(RunUnattended, AFailedOrRefusedMountLeavesNothing) {
    struct Case {
        const char* name;
        std::wstring commandLine;
        std::function<void()> arrange;
        std::wstring box;
    };
    const Case cases[] = {
        {"MountFails", L"\"C:\\images\\my disc.iso\" C:\\out E:", [] { fake::Tools().mountFails = true; }, MountFailed},
        // D: and C: list already: some other drive, refused before anything is written.
        {"DriveInUse", L"\"C:\\images\\my disc.iso\" C:\\out D:", [] { fake::Files().AddFile(L"D:\\data.txt"); },
         L"D: was unable to be mounted.  Please specify a different drive letter."},
        {"SystemDrive", L"\"C:\\images\\my disc.iso\" C:\\out C:", [] {},
         L"C: was unable to be mounted.  Please specify a different drive letter."},
        {"ImageRefused", L"\"C:\\images\\my disc.iso\" C:\\out E:",
         [] { fake::Tools().imageRefusal = L"the file is no CD/DVD image"; },
         L"C:\\images\\my disc.iso could not be mounted: the file is no CD/DVD image"},
        // Made after the question's Yes, two levels deep.
        {"MadeDestinationGoesAgain", L"\"C:\\images\\my disc.iso\" C:\\new\\two E:",
         [] { fake::Tools().mountFails = true; }, MountFailed},
    };
    for (const Case& c : cases) {
        const UnattendedRun run(c.commandLine, c.arrange);
        EXPECT_EQ(run.exitCode, ExitRunFailed) << c.name;
        EXPECT_EQ(fake::MsgBoxes().shown.back(), fake::PlainBox(c.box)) << c.name;
        EXPECT_TRUE(run.copies.empty()) << c.name << ": nothing is copied, not even another drive's tree";
        EXPECT_FALSE(ServiceExists()) << c.name;
        EXPECT_FALSE(Exists(Folder + L"\\filedisk.exe")) << c.name;
        EXPECT_FALSE(Exists(Folder + L"\\filedisk.sys")) << c.name;
        EXPECT_FALSE(Exists(L"C:\\new")) << c.name;
        EXPECT_TRUE(Exists(L"C:\\out")) << c.name << ": a folder that was there stays";
        EXPECT_TRUE(fake::Windows().windows.empty()) << c.name;
    }
}

// Each case gives the destination in another form and expects one full path, used for the shell
// copy, the current folder and the boot image alike.
TEST(RunUnattended, DestinationsReachTheCopyAsTheFolderTheChecksFound) {
    struct Case {
        const char* name;
        std::wstring argument2;
        std::wstring copiedTo;
        std::function<void()> arrange;
    };
    // Relative names start from the current folder, so rel\out becomes C:\work\rel\out. The forms
    // * and .\sub start from the program's folder instead and give C:\kavrolt and C:\kavrolt\sub.
    // A drive root keeps its closing backslash.
    const Case cases[] = {
        {"Blanks", L"\"C:\\out dir\\with blanks\"", L"C:\\out dir\\with blanks",
         [] { fake::Files().AddFolder(L"C:\\out dir\\with blanks"); }},
        {"Relative", L"rel\\out", L"C:\\work\\rel\\out", [] { fake::Files().AddFolder(L"C:\\work\\rel\\out"); }},
        {"BareName", L"here", L"C:\\work\\here", [] { fake::Files().AddFolder(L"C:\\work\\here"); }},
        {"DriveRoot", L"D:\\", L"D:\\", [] { fake::Files().AddFile(L"D:\\existing.txt"); }},
        {"Star", L"*", L"C:\\kavrolt", [] {}},
        {"DotBackslash", L".\\sub", L"C:\\kavrolt\\sub", [] { fake::Files().AddFolder(L"C:\\kavrolt\\sub"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the destination with blanks brings its own quotes, as it would otherwise split into
        // several arguments.
        const UnattendedRun run(L"\"C:\\images\\my disc.iso\" " + c.argument2 + L" *", c.arrange);
        EXPECT_EQ(run.exitCode, ExitOk);
        EXPECT_TRUE(fake::MsgBoxes().shown.empty());
        ASSERT_EQ(run.copies.size(), 1u);
        EXPECT_EQ(run.copies[0].to, c.copiedTo);
        EXPECT_EQ(run.copies[0].currentFolder, Key(c.copiedTo));
        EXPECT_TRUE(Exists(c.copiedTo + (c.copiedTo.back() == L'\\' ? L"" : L"\\") + L"eltorito_img1_bios.img"));
    }
}

// The hidden window looks at the letters too when the copy loads it. The boxes are deliberately
// not compared, since one about the letters is allowed; what counts is that the copy still runs
// and the run ends well.
TEST(RunUnattended, LoadingTheHiddenWindowMayTellThatNoLetterIsLeftAndTheCopyGoesOn) {
    // Wmi lists every letter once the mount took the last free one.
    const UnattendedRun run(L"\"C:\\images\\my disc.iso\" C:\\out * /noboot", [] {
        fake::Wmi().logicalDisks.clear();
        // C: to Y: are listed as taken, so Z: is the one letter left for the mount, as the
        // expected command shows.
        for (wchar_t letter = L'C'; letter <= L'Y'; ++letter) fake::Wmi().logicalDisks.push_back({letter, L':'});
        // This drops the fixture's recorder, so run.copies stays empty and the copy is counted in
        // the fake's own list of operations below.
        fake::ShellCopies().onOperation = nullptr;
    });
    EXPECT_EQ(run.exitCode, ExitOk);
    EXPECT_EQ(fake::Tools().commands.front(),
              L"\"C:\\kavrolt\\filedisk.exe\" /mount 1 \"C:\\images\\my disc.iso\" /cd Z:");
    EXPECT_EQ(fake::ShellCopies().operations.size(), 1u);
}

// Looks for the mount at E: alone, so it fits only runs that mount there. The tool files are
// sought in ProgramFolder, whatever the destination was.
bool CleanedUp() {
    return !ServiceExists() && !Exists(Folder + L"\\filedisk.exe") && !Exists(Folder + L"\\filedisk.sys") &&
           !Exists(Folder + L"\\BootExtract.exe") && !Exists(L"E:");
}

// A root that is empty or holds hidden entries alone lists as nothing: the
// mount counts by the driver's table, and the run copies what there is.
TEST(RunUnattended, ARootWithoutVisibleEntriesIsMountedAndCopied) {
    struct Case {
        const char* name;
        std::vector<std::wstring> imageTree;
        bool hidden;  // the tree's top entry is hidden
        std::vector<std::wstring> arrived;
    };
    const Case cases[] = {
        {"empty root", {}, false, {L"C:\\out\\eltorito_img1_bios.img"}},
        {"hidden entries only", {L".disk\\info"}, true, {L"C:\\out\\.disk\\info", L"C:\\out\\eltorito_img1_bios.img"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UnattendedRun run(L"\"C:\\images\\my disc.iso\" C:\\out E:", [&c] {
            fake::Tools().imageTree = c.imageTree;
            const auto tools = fake::Processes().onStart;
            fake::Processes().onStart = [tools, &c](const std::wstring& command) {
                tools(command);
                if (command == Mount && c.hidden) fake::Files().entries[Key(L"E:\\.disk")].attributes.hidden = true;
            };
        });
        EXPECT_EQ(run.exitCode, ExitOk);
        EXPECT_TRUE(fake::MsgBoxes().shown.empty());
        EXPECT_EQ(fake::Tools().commands, (std::vector<std::wstring>{Mount, Boot, Umount}));
        for (const std::wstring& path : c.arrived) EXPECT_TRUE(Exists(path)) << path;
        EXPECT_TRUE(fake::Tools().mounted.empty()) << "no mount of ours is left";
        EXPECT_TRUE(CleanedUp());
    }
}

// What the run finds missing after its copy: one box after the clean-up, exit code 4.
TEST(RunUnattended, AnIncompleteRunSaysWhatDidNotArriveAndEndsWithCode4) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::wstring box;  // empty: a complete run
    };
    const Case cases[] = {
        {"complete", [] {}, L""},
        {"a file left out", [] { fake::ShellCopies().leftOut = {L"DOCS\\A.TXT"}; },
         L"1 item of the image did not arrive whole in this folder:\r\nC:\\out\r\n\r\nDOCS\\A.TXT"},
        {"a folder left out", [] { fake::ShellCopies().leftOut = {L"DOCS"}; },
         L"2 items of the image did not arrive whole in this folder:\r\nC:\\out\r\n\r\nDOCS\r\nDOCS\\A.TXT"},
        {"BootExtract failed",
         [] {
             fake::Tools().bootExtractExit = 2;
             fake::Tools().bootExtractError = L"BootExtract: E: the catalog is damaged\r\n";
         },
         L"1 item of the image did not arrive whole in this folder:\r\nC:\\out\r\n\r\n"
         L"the boot images (BootExtract: E: the catalog is damaged)"},
        {"BootExtract failed without a word", [] { fake::Tools().bootExtractExit = 2; },
         L"1 item of the image did not arrive whole in this folder:\r\nC:\\out\r\n\r\nthe boot images (BootExtract "
         L"ended with code 2)"},
        {"both",
         [] {
             fake::ShellCopies().leftOut = {L"README.TXT"};
             fake::Tools().bootExtractExit = 2;
         },
         L"2 items of the image did not arrive whole in this folder:\r\nC:\\out\r\n\r\nREADME.TXT\r\n"
         L"the boot images (BootExtract ended with code 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UnattendedRun run(L"\"C:\\images\\my disc.iso\" C:\\out E:", c.arrange);
        if (c.box.empty()) {
            EXPECT_EQ(run.exitCode, ExitOk);
            EXPECT_TRUE(fake::MsgBoxes().shown.empty());
        } else {
            EXPECT_EQ(run.exitCode, ExitIncomplete);
            EXPECT_EQ(fake::MsgBoxes().shown, std::vector<fake::ShownBox>{fake::PlainBox(c.box)});
        }
        EXPECT_TRUE(CleanedUp());
    }
}

TEST(RunUnattended, ACutShortFileIsFoundBySizeAsListedBeforeTheCopy) {
    const UnattendedRun run(L"\"C:\\images\\my disc.iso\" C:\\out E: /noboot", [] {
        fake::Tools().imageTree = {L"README.TXT"};
        fake::ShellCopies().cutShort = {L"README.TXT"};
        // The drive shows the file's size, and the copy ends one byte short of it.
        const auto mount = fake::Processes().onStart;
        fake::Processes().onStart = [mount](const std::wstring& command) {
            mount(command);
            if (fake::Files().Exists(L"E:\\README.TXT")) fake::Files().sizes[Key(L"E:\\README.TXT")] = 22;
        };
    });
    EXPECT_EQ(run.exitCode, ExitIncomplete);
    EXPECT_EQ(fake::MsgBoxes().shown,
              std::vector<fake::ShownBox>{fake::PlainBox(
                  L"1 item of the image did not arrive whole in this folder:\r\nC:\\out\r\n\r\nREADME.TXT")});
}

// When the tool gives a reason, the box names the image and repeats that reason word for word, in
// place of the advice to choose another drive letter.
TEST(RunUnattended, AnImageThatTheToolRefusesIsNamedWithTheReason) {
    const UnattendedRun run(L"\"C:\\images\\my disc.iso\" C:\\out E:", [] {
        fake::Tools().imageRefusal = L"\"C:\\images\\my disc.iso\" is not an ISO 9660 image";
    });
    EXPECT_EQ(run.exitCode, ExitRunFailed);
    EXPECT_EQ(
        fake::MsgBoxes().shown,
        std::vector<fake::ShownBox>{fake::PlainBox(
            L"C:\\images\\my disc.iso could not be mounted: \"C:\\images\\my disc.iso\" is not an ISO 9660 image")});
    EXPECT_TRUE(run.copies.empty());
}

TEST(RunUnattended, AnErrorAfterTheMountUnmountsAndCleansUpBeforeItsReport) {
    const UnattendedRun run(L"\"C:\\images\\my disc.iso\" C:\\out E:", [] {
        // The error strikes on C:\out, which the run enters only after the mount. Neither the copy
        // nor BootExtract has started by then, so the expected commands are just the mount and the
        // unmount.
        fake::FileWrites().failing.emplace(L"C:\\out", AppError{76, L"Path not found"});
    });
    EXPECT_EQ(run.exitCode, ExitUncaughtError);
    ASSERT_EQ(fake::MsgBoxes().shown.size(), 1u);
    EXPECT_EQ(fake::MsgBoxes().shown[0].text, L"Run-time error '76':\r\n\r\nPath not found");
    EXPECT_EQ(fake::Tools().commands, (std::vector<std::wstring>{Mount, Umount}));
    // The error still reaches the top-level report with its own number and text, although the
    // clean-up ran in between.
    EXPECT_TRUE(CleanedUp());
}

// Only the choice of the letter with the mount, and the clean-up, wait for other runs.
TEST(RunUnattended, TheLetterIsChosenAndMountedUnderTheRunLockAndTheCopyRunsWithoutIt) {
    std::vector<int> heldAt;  // the lock's depth at the letter's choice, the mount, the copy, the unmount
    const UnattendedRun run(L"\"C:\\images\\my disc.iso\" C:\\out *", [&heldAt] {
        // Called at each look at the drive letters, so it records the run's own choice and later
        // the window's look as well.
        fake::Wmi().onQuery = [&heldAt] { heldAt.push_back(fake::RunLocks().held); };
        const auto tools = fake::Processes().onStart;
        fake::Processes().onStart = [tools, &heldAt](const std::wstring& command) {
            // The depth is read before the tool is simulated. Other commands are left out, so that
            // a listing of the table would not shift the expected sequence.
            if (command == Mount || command == Umount || command == Boot) heldAt.push_back(fake::RunLocks().held);
            tools(command);
        };
        // Takes the place of the fixture's recorder, so run.copies stays empty in this test.
        fake::ShellCopies().onOperation = [&heldAt](const platform::ShellFileOperationRecord&) {
            heldAt.push_back(fake::RunLocks().held);
        };
    });
    EXPECT_EQ(run.exitCode, ExitOk);
    // The letter, the mount, the hidden window's own look at the letters, the copy, BootExtract, the unmount.
    EXPECT_EQ(heldAt, (std::vector<int>{1, 1, 0, 0, 0, 1}));
}

TEST(RunUnattended, AnotherRunsMountKeepsTheServiceAndItsToolFiles) {
    const UnattendedRun run(L"\"C:\\images\\my disc.iso\" C:\\out E:", [] {
        // The other run's driver runs from its folder, C:\other, and holds its files.
        fake::AddFileDisk(4).settings.binaryPath = L"C:\\other\\filedisk.sys";
        fake::Tools().otherMounts = {L"F:"};
        fake::Files().AddFile(Folder + L"\\filedisk.exe");
        // The file already holds the tool's own bytes, so the run can start it without writing it.
        // Were the bytes different, the hold below would make it unusable.
        fake::FileWrites().contents[Key(Folder + L"\\filedisk.exe")] = fake::DefaultToolBytes(101);
        // Blocks just filedisk.exe in ProgramFolder, through keys so that the case of the path
        // does not matter. The driver file beside it stays free and has to be removed.
        fake::FileWrites().heldElsewhere = [](const std::wstring& path) {
            return Key(path) == Key(Folder + L"\\filedisk.exe");
        };
    });
    EXPECT_EQ(run.exitCode, ExitOk);
    EXPECT_TRUE(fake::MsgBoxes().shown.empty());
    ASSERT_TRUE(ServiceExists());
    EXPECT_EQ(fake::Scm().services[L"FileDisk"].state, 4u) << "never stopped under the other run's mount";
    // The run mounts through the driver that is already running and must not point the service at
    // its own copy.
    EXPECT_EQ(fake::Scm().services[L"FileDisk"].settings.binaryPath, L"C:\\other\\filedisk.sys");
    EXPECT_TRUE(Exists(Folder + L"\\filedisk.exe")) << "the other run still uses it";
    EXPECT_FALSE(Exists(Folder + L"\\filedisk.sys"));
    EXPECT_FALSE(Exists(L"E:"));
}

// Which run removes the service is decided at the end, not at the start: F: is still mounted when
// this run begins, and gone when it unmounts.
TEST(RunUnattended, TheLastOneOutRemovesTheServiceAndTheDriverFileOfAnotherFolder) {
    const UnattendedRun run(L"\"C:\\images\\my disc.iso\" C:\\out E:", [] {
        // Made by a run from C:\other that has ended; its driver file could not go while loaded.
        fake::AddFileDisk(4).settings.binaryPath = L"C:\\other\\filedisk.sys";
        fake::Tools().otherMounts = {L"F:"};
        fake::Files().AddFile(L"C:\\other\\filedisk.sys");
        // These bytes mark the file as the program's own driver. notes.sys lies beside it without
        // them and has to survive, so the clean-up must not sweep the folder.
        fake::FileWrites().contents[Key(L"C:\\other\\filedisk.sys")] = fake::DefaultToolBytes(102);
        fake::Files().AddFile(L"C:\\other\\notes.sys");
        // The other run's mount goes while this run copies.
        fake::ShellCopies().onOperation = [](const platform::ShellFileOperationRecord&) {
            fake::Tools().otherMounts.clear();
        };
    });
    EXPECT_EQ(run.exitCode, ExitOk);
    EXPECT_FALSE(ServiceExists());
    EXPECT_FALSE(Exists(L"C:\\other\\filedisk.sys"));
    EXPECT_TRUE(Exists(L"C:\\other\\notes.sys"));
    EXPECT_TRUE(CleanedUp());
}

// The mount and the unmount print the driver's table after them, so only an
// unmount that failed makes the run ask for it.
TEST(RunUnattended, TheTableIsListedOnlyWhenTheUnmountDidNotTellIt) {
    struct Case {
        const char* name;
        bool umountFails;
        int listings;
        bool serviceStays;
    };
    const Case cases[] = {
        {"UnmountTellsTheTable", false, 0, false},
        {"FailedUnmountLeavesItsDriveListed", true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UnattendedRun run(L"\"C:\\images\\my disc.iso\" C:\\out E: /noboot",
                                [&c] { fake::Tools().umountFails = c.umountFails; });
        EXPECT_EQ(run.exitCode, ExitOk);
        EXPECT_EQ(fake::Tools().listings, c.listings);
        EXPECT_EQ(ServiceExists(), c.serviceStays) << "a drive still in the table keeps the driver";
    }
}

// A killed run leaves its drive in the driver's table, and no live run holds
// it: the next run unmounts it before its own mount, and is then the last one
// out. A live run's drive stays.
TEST(RunUnattended, DrivesThatKilledRunsLeftAreUnmountedBeforeTheMount) {
    const UnattendedRun run(L"\"C:\\images\\my disc.iso\" C:\\out * /noboot", [] {
        fake::AddFileDisk(4);
        // Both drives are in the driver's table, and the table alone does not tell them apart.
        // Only G: is marked as left by an ended run; F: stands for a live one.
        fake::Tools().otherMounts = {L"F:", L"G:"};
        fake::Files().AddDrive(L"F:");
        fake::Files().AddDrive(L"G:");
        fake::RunLocks().endedRuns = {L'G'};
    });
    EXPECT_EQ(run.exitCode, ExitOk);
    EXPECT_TRUE(fake::MsgBoxes().shown.empty());
    // G: is unmounted before this run's mount. The run still takes E:, the first letter free of
    // drives, and at the end unmounts only that one.
    EXPECT_EQ(fake::Tools().commands,
              (std::vector<std::wstring>{L"\"C:\\kavrolt\\filedisk.exe\" /umount G:", Mount, Umount}));
    EXPECT_EQ(fake::Tools().otherMounts, std::vector<std::wstring>{L"F:"});
    EXPECT_TRUE(ServiceExists()) << "the live run's mount still needs it";
    EXPECT_TRUE(fake::RunLocks().ownDrives.empty()) << "this run's drive lock went with its unmount";
    // The log shows that the run took the lock for its own drive E and never got the one for F,
    // which is how a live run's drive is told from an abandoned one.
    const std::vector<std::wstring>& log = fake::RunLocks().log;
    EXPECT_NE(std::find(log.begin(), log.end(), L"take drive E"), log.end());
    EXPECT_EQ(std::find(log.begin(), log.end(), L"take drive F"), log.end()) << "held by its live run";
}

// An image extracted into ProgramFolder brings files named like the tools: they
// never run, the unmount runs ours, and they are reported.
TEST(RunUnattended, ToolFilesThatAreNotOursAreWrittenAgainBeforeEachStart) {
    std::vector<std::wstring> notOurs;
    const UnattendedRun run(L"\"C:\\images\\my disc.iso\" * E:", [&notOurs] {
        fake::Tools().imageTree = {L"README.TXT", L"filedisk.exe", L"BootExtract.exe"};
        const auto tools = fake::Processes().onStart;
        fake::Processes().onStart = [tools, &notOurs](const std::wstring& command) {
            for (const modMain::ToolFile* tool : {&modMain::FileDiskTool, &modMain::BootExtractTool})
                if (command.find(tool->fileName) != std::wstring::npos && !modMain::ToolFileIsOurs(*tool))
                    notOurs.push_back(command);
            tools(command);
        };
    });
    EXPECT_TRUE(notOurs.empty()) << "a tool started from a file that was not ours";
    EXPECT_EQ(fake::Tools().commands, (std::vector<std::wstring>{Mount, Boot, Umount}));
    EXPECT_EQ(run.exitCode, ExitIncomplete);
    const std::wstring box =
        L"2 items of the image did not arrive whole in this "
        L"folder:\r\nC:\\kavrolt\r\n\r\nBootExtract.exe\r\nfiledisk.exe";
    EXPECT_EQ(fake::MsgBoxes().shown, std::vector<fake::ShownBox>{fake::PlainBox(box)});
    EXPECT_TRUE(CleanedUp());
    EXPECT_TRUE(Exists(Folder + L"\\README.TXT"));
}

TEST(RunUnattended, AToolFileThatCannotBeMadeOursIsNotStarted) {
    const UnattendedRun run(L"\"C:\\images\\my disc.iso\" C:\\out E: /boot", [] {
        fake::Files().AddFile(Folder + L"\\BootExtract.exe");
        fake::FileWrites().contents[Key(Folder + L"\\BootExtract.exe")] = {'M', 'Z', 'x'};
        fake::FileWrites().heldElsewhere = [](const std::wstring& path) {
            return Key(path) == Key(Folder + L"\\BootExtract.exe");
        };
    });
    EXPECT_EQ(fake::Tools().commands, (std::vector<std::wstring>{Mount, Umount}));
    EXPECT_EQ(run.exitCode, ExitIncomplete);
    EXPECT_EQ(fake::MsgBoxes().shown,
              std::vector<fake::ShownBox>{fake::PlainBox(
                  L"1 item of the image did not arrive whole in this folder:\r\nC:\\out\r\n\r\n"
                  L"the boot images (C:\\kavrolt\\BootExtract.exe is not kavrolt's own BootExtract.exe)")});
}

}  // namespace
