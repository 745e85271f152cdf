// The unattended run end to end against the fake platform.
#include <gtest/gtest.h>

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
#include "tests/fake/fake_scm.h"
#include "tests/fake/fake_shellcopy.h"
#include "tests/fake/fake_window.h"
#include "tests/fake/fake_wmi.h"

namespace {

const std::wstring Folder = L"C:\\kavrolt";
const std::wstring Mount = L"\"C:\\kavrolt\\filedisk.exe\" /mount 1 \"C:\\images\\my disc.iso\" /cd E:";
const std::wstring Boot = L"\"C:\\kavrolt\\BootExtract.exe\" E:";
const std::wstring Umount = L"\"C:\\kavrolt\\filedisk.exe\" /umount E:";
const std::wstring MountFailed = L"E: was unable to be mounted.  Please specify a different drive letter.";

struct Copy {
    std::wstring from;
    std::wstring to;
    std::wstring currentFolder;
};

// A machine with the program in C:\kavrolt, the image in C:\images, C:\out
// and C:\work (the current folder); the tools behave as the real ones do.
struct UnattendedRun {
    std::vector<Copy> copies;
    std::vector<std::wstring> currentAtStart;  // the current folder as each tool started
    int exitCode = -1;

    explicit UnattendedRun(const std::wstring& commandLine, const std::function<void()>& arrange = [] {}) {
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
            copies.push_back({record.pFrom.substr(0, record.pFrom.size() - 2), record.pTo.substr(0, record.pTo.size() - 2),
                              fake::Files().Key(platform::CurrentFolder())});
        };
        arrange();
        try {
            modMain::Main();
        } catch (const fake::ProgramEnded& ended) {
            exitCode = ended.exitCode;
        }
    }
};

bool Exists(const std::wstring& path) { return fake::Files().Exists(path); }
// The fake file system's own form of a path, in which names compare regardless of case.
std::wstring Key(const std::wstring& path) { return fake::Files().Key(path); }
bool ServiceExists() { return fake::Scm().services.count(L"FileDisk") != 0; }

struct SwitchCase {
    const char* name;
    std::wstring argument4;
    bool copy;
    bool boot;
};

TEST(RunUnattended, FourthArgumentChoosesCopyBootImagesOrBoth) {
    const SwitchCase cases[] = {
        {"Missing", L"", true, true},          {"Boot", L"/boot", false, true},
        {"NoBoot", L"/noboot", true, false},   {"BootInCapitals", L"/BOOT", true, true},
        {"NoBootMixedCase", L"/NoBoot", true, true}, {"Other", L"/both", true, true},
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
    fake::AddFileDisk(4).settings.binaryPath = Folder + L"\\filedisk.sys";
    fake::Files().AddFile(Folder + L"\\filedisk.exe");
    fake::Files().AddFile(Folder + L"\\filedisk.sys");
    fake::FileWrites().inUse = [](const std::wstring& path) {
        const auto service = fake::Scm().services.find(L"FileDisk");
        return path == Folder + L"\\filedisk.sys" && service != fake::Scm().services.end() && service->second.state == 4;
    };
}

TEST(RunUnattended, ARunAfterAFailedMountReleasesTheLeftoverDriverAndCleansUp) {
    const UnattendedRun run(L"\"C:\\images\\my disc.iso\" C:\\out E:", LeftoverFromAFailedMount);
    EXPECT_EQ(run.exitCode, ExitOk);
    EXPECT_TRUE(fake::MsgBoxes().shown.empty());
    EXPECT_EQ(run.copies.size(), 1u);
    EXPECT_FALSE(ServiceExists());
    EXPECT_FALSE(Exists(Folder + L"\\filedisk.exe"));
    EXPECT_FALSE(Exists(Folder + L"\\filedisk.sys"));
}

TEST(RunUnattended, StepsComeInTheirOrder) {
    const UnattendedRun run(L"\"C:\\images\\my disc.iso\" C:\\out E:");
    std::vector<std::wstring> fileSteps;  // without the byte counts of the writes
    for (const std::wstring& line : fake::FileWrites().log) {
        if (line.rfind(L"hold ", 0) == 0) continue;
        fileSteps.push_back(line.rfind(L"write ", 0) == 0 ? line.substr(0, line.rfind(L' ')) : line);
    }
    EXPECT_EQ(fileSteps, (std::vector<std::wstring>{
                             L"write C:\\kavrolt\\filedisk.exe", L"write C:\\kavrolt\\filedisk.sys",
                             L"cd C:\\out", L"write C:\\kavrolt\\BootExtract.exe", L"remove C:\\kavrolt\\BootExtract.exe",
                             L"cd C:\\kavrolt", L"remove C:\\kavrolt\\filedisk.exe", L"remove C:\\kavrolt\\filedisk.sys"}));
}

TEST(RunUnattended, FailedMountShowsTheMessageAndLeavesServiceAndToolsInPlace) {
    const UnattendedRun run(L"\"C:\\images\\my disc.iso\" C:\\out E:", [] { fake::Tools().mountFails = true; });
    EXPECT_EQ(run.exitCode, ExitRunFailed);
    EXPECT_EQ(fake::MsgBoxes().shown, std::vector<fake::ShownBox>{fake::PlainBox(MountFailed)});
    EXPECT_EQ(fake::Tools().commands, std::vector<std::wstring>{Mount}) << "no unmount, no BootExtract";
    EXPECT_TRUE(run.copies.empty());
    ASSERT_TRUE(ServiceExists());
    EXPECT_EQ(fake::Scm().services[L"FileDisk"].state, 4u) << "the service stays running";
    EXPECT_TRUE(Exists(Folder + L"\\filedisk.exe"));
    EXPECT_TRUE(Exists(Folder + L"\\filedisk.sys"));
    EXPECT_TRUE(fake::Windows().windows.empty());
}

TEST(RunUnattended, ADriveInUseBeforeTheMountCountsAsAFailedMount) {
    // D: lists already; the control tool refuses it, and D: still lists afterwards.
    const UnattendedRun run(L"\"C:\\images\\my disc.iso\" C:\\out D:", [] { fake::Files().AddFile(L"D:\\data.txt"); });
    EXPECT_EQ(run.exitCode, ExitRunFailed);
    EXPECT_EQ(fake::MsgBoxes().shown,
              std::vector<fake::ShownBox>{
                  fake::PlainBox(L"D: was unable to be mounted.  Please specify a different drive letter.")});
    EXPECT_TRUE(run.copies.empty()) << "the other drive's tree must not be copied";
    EXPECT_TRUE(ServiceExists());
    EXPECT_TRUE(Exists(Folder + L"\\filedisk.exe"));
    EXPECT_TRUE(Exists(Folder + L"\\filedisk.sys"));
}

TEST(RunUnattended, DestinationsReachTheCopyAsTheFolderTheChecksFound) {
    struct Case {
        const char* name;
        std::wstring argument2;
        std::wstring copiedTo;
        std::function<void()> arrange;
    };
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
        const UnattendedRun run(L"\"C:\\images\\my disc.iso\" " + c.argument2 + L" *", c.arrange);
        EXPECT_EQ(run.exitCode, ExitOk);
        EXPECT_TRUE(fake::MsgBoxes().shown.empty());
        ASSERT_EQ(run.copies.size(), 1u);
        EXPECT_EQ(run.copies[0].to, c.copiedTo);
        EXPECT_EQ(run.copies[0].currentFolder, Key(c.copiedTo));
        EXPECT_TRUE(Exists(c.copiedTo + (c.copiedTo.back() == L'\\' ? L"" : L"\\") + L"eltorito_img1_bios.img"));
    }
}

TEST(RunUnattended, LoadingTheHiddenWindowMayTellThatNoLetterIsLeftAndTheCopyGoesOn) {
    // Wmi lists every letter once the mount took the last free one.
    const UnattendedRun run(L"\"C:\\images\\my disc.iso\" C:\\out * /noboot", [] {
        fake::Wmi().logicalDisks.clear();
        for (wchar_t letter = L'C'; letter <= L'Y'; ++letter) fake::Wmi().logicalDisks.push_back({letter, L':'});
        fake::ShellCopies().onOperation = nullptr;
    });
    EXPECT_EQ(run.exitCode, ExitOk);
    EXPECT_EQ(fake::Tools().commands.front(), L"\"C:\\kavrolt\\filedisk.exe\" /mount 1 \"C:\\images\\my disc.iso\" /cd Z:");
    EXPECT_EQ(fake::ShellCopies().operations.size(), 1u);
}

}  // namespace
