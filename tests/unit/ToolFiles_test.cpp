/*
 * Drives the modMain functions that turn embedded resources into files against the fake platform,
 * and compares returned paths, the ordered file log, stored bytes and message boxes with fixed
 * expectations. The tests share the fakes' global state, so Reset has to run before anything is
 * arranged. GenFileFromRes comes first, then the known tools, then WriteDriverFiles, which writes
 * two of them and can end the program, and last the command lines that name the tools. An end of
 * the program arrives as a fake::ProgramEnded exception.
 */
#include <gtest/gtest.h>

#include "src/ExitCodes.h"

#include "src/modMain.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_app.h"
#include "tests/fake/fake_files.h"
#include "tests/fake/fake_msgbox.h"
#include "tests/fake/fake_probe.h"
#include "tests/fake/fake_resources.h"

namespace {

using Log = std::vector<std::wstring>;

// The caption says Warning while the icon is Error; the expectation needs both as they stand.
fake::ShownBox WarningBox(const std::wstring& text) {
    return {text, L"Warning", platform::MsgButtons::Ok, platform::MsgIcon::Error};
}

// A clean slate with the program's folder, C:\out and D:\tools in place.
void Reset() {
    fake::ResetAll();
    fake::Files().AddFolder(L"C:\\kavrolt");
    fake::Files().AddFolder(L"D:\\tools");
    fake::Files().AddFolder(L"C:\\out");
}

TEST(GenFileFromRes, WritesTheResourceToTheTargetAndReturnsItsPath) {
    struct Case {
        std::wstring extension, folder, name, fullPath;
        std::wstring written;
    };
    // A full path wins over folder, name and extension. Without one the path is folder, name, dot
    // and extension, where an empty folder means the program's folder and an empty name means
    // temp. So EXE with nothing else gives C:\kavrolt\temp.EXE, the extension keeping its
    // capitals.
    const Case cases[] = {
        {L"BIN", L"D:\\elsewhere", L"other", L"C:\\out\\exact name.sys", L"C:\\out\\exact name.sys"},
        {L"EXE", L"", L"", L"", L"C:\\kavrolt\\temp.EXE"},
        {L"EXE", L"", L"temp", L"", L"C:\\kavrolt\\temp.EXE"},
        {L"SYS", L"D:\\tools", L"drv", L"", L"D:\\tools\\drv.SYS"},
    };
    for (const auto& c : cases) {
        Reset();
        EXPECT_EQ(modMain::GenFileFromRes(102, L"CUSTOM", c.extension, c.folder, c.name, c.fullPath), c.written);
        // The number ending a write line is the count of bytes written; the fake's bytes for
        // resource 102 are 102 long, so it equals the id here.
        EXPECT_EQ(fake::FileWrites().log, (Log{L"write " + c.written + L" 102"}));
        EXPECT_EQ(fake::Contents(c.written), fake::DefaultToolBytes(102));
        EXPECT_TRUE(fake::MsgBoxes().shown.empty());
    }
}

TEST(GenFileFromRes, MissingResourceShowsTheWarningAndTouchesNoFile) {
    Reset();
    // An empty path is how a failure is returned. The box carries the error number, the function's
    // name and the system's text.
    EXPECT_EQ(modMain::GenFileFromRes(999, L"CUSTOM", L"EXE", L"", L"temp", L"C:\\kavrolt\\x.exe"), L"");
    EXPECT_TRUE(fake::FileWrites().log.empty());
    // The target path was valid, so its absence shows that the resource is looked up before the
    // file is created.
    EXPECT_FALSE(fake::Files().Exists(L"C:\\kavrolt\\x.exe"));
    ASSERT_EQ(fake::MsgBoxes().shown.size(), 1u);
    EXPECT_EQ(fake::MsgBoxes().shown[0],
              WarningBox(L"1814:Error in GenFileFromRes.  Error Message: The specified resource name cannot be "
                         L"found in the image file."));
}

TEST(GenFileFromRes, FailedWriteShowsTheWarningWithTheWriteError) {
    Reset();
    // An entry in failing makes the file step on that path raise the given error. GenFileFromRes
    // catches it and reports it with the same wording as a missing resource, but with number 19.
    fake::FileWrites().failing.emplace(L"C:\\kavrolt\\filedisk.sys", AppError{19, L"The media is write protected."});
    EXPECT_EQ(modMain::GenFileFromRes(102, L"CUSTOM", L"SYS", L"", L"temp", L"C:\\kavrolt\\filedisk.sys"), L"");
    ASSERT_EQ(fake::MsgBoxes().shown.size(), 1u);
    EXPECT_EQ(fake::MsgBoxes().shown[0],
              WarningBox(L"19:Error in GenFileFromRes.  Error Message: The media is write protected."));
}

TEST(ToolFiles, EachToolIsWrittenFromItsResourceNextToTheProgram) {
    struct Case {
        const modMain::ToolFile& tool;
        std::int32_t id;
        std::wstring path;
    };
    const Case cases[] = {
        {modMain::FileDiskTool, 101, L"C:\\kavrolt\\filedisk.exe"},
        {modMain::FileDiskDriver, 102, L"C:\\kavrolt\\filedisk.sys"},
        {modMain::BootExtractTool, 103, L"C:\\kavrolt\\BootExtract.exe"},
    };
    for (const auto& c : cases) {
        Reset();
        // ToolPath is asked before anything is written, so it must work out the path without the
        // file being there; WriteToolFile then has to return the same one.
        EXPECT_EQ(modMain::ToolPath(c.tool), c.path);
        EXPECT_EQ(modMain::WriteToolFile(c.tool), c.path);
        EXPECT_EQ(fake::Contents(c.path), fake::DefaultToolBytes(c.id));
    }
}

const std::wstring ExePath = L"C:\\kavrolt\\filedisk.exe";
const std::wstring SysPath = L"C:\\kavrolt\\filedisk.sys";
const fake::ShownBox ReadOnlyBox = fake::PlainBox(L"kavrolt cannot be run from read-only media");

// Runs WriteDriverFiles; the exit code when it ended the program, else -1.
int RunWriteDriverFiles() {
    // ProgramEnded is the one exception turned into a result. An AppError passes through, so a
    // test that expects one calls WriteDriverFiles directly.
    try {
        modMain::WriteDriverFiles();
        return -1;
    } catch (const fake::ProgramEnded& ended) {
        return ended.exitCode;
    }
}

TEST(WriteDriverFiles, WritesTheControlToolThenTheDriver) {
    Reset();
    EXPECT_EQ(RunWriteDriverFiles(), -1);
    EXPECT_EQ(fake::FileWrites().log, (Log{L"write " + ExePath + L" 101", L"write " + SysPath + L" 102"}));
    EXPECT_EQ(fake::Contents(ExePath), fake::DefaultToolBytes(101));
    EXPECT_EQ(fake::Contents(SysPath), fake::DefaultToolBytes(102));
    EXPECT_TRUE(fake::MsgBoxes().shown.empty());
}

TEST(WriteDriverFiles, LeftoversAreDeletedAndWrittenAgain) {
    Reset();
    for (const auto& path : {ExePath, SysPath}) {
        fake::Files().AddFile(path);
        // The old bytes differ from the resource in length and value, so the comparison at the end
        // fails if any leftover content survives.
        fake::FileWrites().contents[fake::Files().Key(path)] = std::vector<std::uint8_t>(4096, 0xEE);
    }
    EXPECT_EQ(RunWriteDriverFiles(), -1);
    // Each file is removed right before its own write; the driver is not touched until the control
    // tool is done.
    EXPECT_EQ(fake::FileWrites().log, (Log{L"remove " + ExePath, L"write " + ExePath + L" 101", L"remove " + SysPath,
                                           L"write " + SysPath + L" 102"}));
    EXPECT_EQ(fake::Contents(ExePath), fake::DefaultToolBytes(101));
    EXPECT_EQ(fake::Contents(SysPath), fake::DefaultToolBytes(102));
}

TEST(WriteDriverFiles, ReadOnlyFolderShowsBothWarningsThenEnds) {
    Reset();
    fake::Files().readOnly.insert(L"C:\\kavrolt");
    // Both writes are attempted although the first has failed, which gives two equal warnings. The
    // driver file is then missing, and that ends the program with the third box.
    EXPECT_EQ(RunWriteDriverFiles(), ExitRunFailed);
    const fake::ShownBox denied = WarningBox(L"5:Error in GenFileFromRes.  Error Message: Access is denied.");
    EXPECT_EQ(fake::MsgBoxes().shown, (std::vector<fake::ShownBox>{denied, denied, ReadOnlyBox}));
}

TEST(WriteDriverFiles, HiddenDriverFileFailsTheReadOnlyCheck) {
    Reset();
    fake::Files().AddFile(SysPath, {true, false});
    EXPECT_EQ(RunWriteDriverFiles(), ExitRunFailed);
    // The write itself raised no warning. The check looks for the driver file without seeing
    // hidden ones, so it reports read-only media all the same.
    EXPECT_EQ(fake::MsgBoxes().shown, (std::vector<fake::ShownBox>{ReadOnlyBox}));
    EXPECT_EQ(fake::FileWrites().log.back(), L"write " + SysPath + L" 102") << "not deleted, since it does not count";
}

TEST(WriteDriverFiles, OnlyTheDriverFileIsChecked) {
    Reset();
    // No leftover exists here, so the error strikes the write, which becomes a warning. The driver
    // is written as usual and the program goes on.
    fake::FileWrites().failing.emplace(ExePath, AppError{32, L"The process cannot access the file."});
    EXPECT_EQ(RunWriteDriverFiles(), -1);
    EXPECT_EQ(fake::MsgBoxes().shown,
              (std::vector<fake::ShownBox>{
                  WarningBox(L"32:Error in GenFileFromRes.  Error Message: The process cannot access the file.")}));
}

TEST(WriteDriverFiles, FailingDeletePassesToTheCaller) {
    Reset();
    fake::Files().AddFile(ExePath);
    // With a leftover in place the same kind of entry strikes the delete instead, and that error
    // is not turned into a box.
    fake::FileWrites().failing.emplace(ExePath, AppError{75, L"Path/File access error"});
    try {
        modMain::WriteDriverFiles();
        FAIL() << "returned";
    } catch (const AppError& error) {
        EXPECT_EQ(error.number, 75);
    }
    // The failed delete is logged, and neither a write nor any step on the driver follows it.
    EXPECT_EQ(fake::FileWrites().log, (Log{L"remove " + ExePath}));
    EXPECT_TRUE(fake::MsgBoxes().shown.empty());
}

TEST(ToolCommands, ImagePathIsAlwaysQuotedAndTheDriveNever) {
    Reset();
    EXPECT_EQ(modMain::MountCommand(L"C:\\my images\\disc one.iso", L"E:"),
              L"\"C:\\kavrolt\\filedisk.exe\" /mount 1 \"C:\\my images\\disc one.iso\" /cd E:");
    // This path has no blanks and is quoted all the same, so the quotes do not depend on the
    // path's content.
    EXPECT_EQ(modMain::MountCommand(L"D:\\a.iso", L"Z:"),
              L"\"C:\\kavrolt\\filedisk.exe\" /mount 1 \"D:\\a.iso\" /cd Z:");
    EXPECT_EQ(modMain::UnmountCommand(L"E:"), L"\"C:\\kavrolt\\filedisk.exe\" /umount E:");
    EXPECT_EQ(modMain::BootExtractCommand(L"E:"), L"\"C:\\kavrolt\\BootExtract.exe\" E:");
}

TEST(ToolCommands, ProgramFolderWithBlanksOrAtADriveRoot) {
    Reset();
    // A drive root is held without its backslash, and joining adds exactly one: C: and
    // filedisk.exe give C:\filedisk.exe.
    fake::App().programFolder = L"C:";
    EXPECT_EQ(modMain::UnmountCommand(L"F:"), L"\"C:\\filedisk.exe\" /umount F:");
    fake::App().programFolder = L"C:\\Program Files\\kv tool";
    EXPECT_EQ(modMain::BootExtractCommand(L"F:"), L"\"C:\\Program Files\\kv tool\\BootExtract.exe\" F:");
}

}  // namespace
