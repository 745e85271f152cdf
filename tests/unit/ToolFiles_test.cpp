#include <gtest/gtest.h>

#include "src/modMain.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_app.h"
#include "tests/fake/fake_files.h"
#include "tests/fake/fake_msgbox.h"
#include "tests/fake/fake_resources.h"

namespace {

fake::ShownBox WarningBox(const std::wstring& text) {
    return {text, L"Warning", platform::MsgButtons::Ok, platform::MsgIcon::Error};
}

TEST(GenFileFromRes, WritesTheResourceToTheTargetAndReturnsItsPath) {
    struct Case {
        std::wstring extension, folder, name, fullPath;
        std::wstring written;
    };
    const Case cases[] = {
        {L"BIN", L"D:\\elsewhere", L"other", L"C:\\out\\exact name.sys", L"C:\\out\\exact name.sys"},
        {L"EXE", L"", L"", L"", L"C:\\kavrolt\\temp.EXE"},
        {L"EXE", L"", L"temp", L"", L"C:\\kavrolt\\temp.EXE"},
        {L"SYS", L"D:\\tools", L"drv", L"", L"D:\\tools\\drv.SYS"},
    };
    for (const auto& c : cases) {
        fake::ResetAll();
        EXPECT_EQ(modMain::GenFileFromRes(102, L"CUSTOM", c.extension, c.folder, c.name, c.fullPath), c.written);
        EXPECT_EQ(fake::Files().log, (std::vector<std::wstring>{L"write " + c.written + L" 102"}));
        EXPECT_EQ(fake::Files().files.at(c.written), fake::DefaultToolBytes(102));
        EXPECT_TRUE(fake::MsgBoxes().shown.empty());
    }
}

TEST(GenFileFromRes, MissingResourceShowsTheWarningAndTouchesNoFile) {
    fake::ResetAll();
    EXPECT_EQ(modMain::GenFileFromRes(999, L"CUSTOM", L"EXE", L"", L"temp", L"C:\\kavrolt\\x.exe"), L"");
    EXPECT_TRUE(fake::Files().log.empty());
    ASSERT_EQ(fake::MsgBoxes().shown.size(), 1u);
    EXPECT_EQ(fake::MsgBoxes().shown[0],
              WarningBox(L"1814:Error in GenFileFromRes.  Error Message: The specified resource name cannot be "
                         L"found in the image file."));
}

TEST(GenFileFromRes, FailedWriteShowsTheWarningWithTheWriteError) {
    fake::ResetAll();
    fake::Files().failing.emplace(L"C:\\kavrolt\\filedisk.sys", AppError{19, L"The media is write protected."});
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
        fake::ResetAll();
        EXPECT_EQ(modMain::ToolPath(c.tool), c.path);
        EXPECT_EQ(modMain::WriteToolFile(c.tool), c.path);
        EXPECT_EQ(fake::Files().files.at(c.path), fake::DefaultToolBytes(c.id));
    }
}

TEST(ToolCommands, ImagePathIsAlwaysQuotedAndTheDriveNever) {
    fake::ResetAll();
    EXPECT_EQ(modMain::MountCommand(L"C:\\my images\\disc one.iso", L"E:"),
              L"C:\\kavrolt\\filedisk.exe /mount 1 \"C:\\my images\\disc one.iso\" /cd E:");
    EXPECT_EQ(modMain::MountCommand(L"D:\\a.iso", L"Z:"), L"C:\\kavrolt\\filedisk.exe /mount 1 \"D:\\a.iso\" /cd Z:");
    EXPECT_EQ(modMain::UnmountCommand(L"E:"), L"C:\\kavrolt\\filedisk.exe /umount E:");
    EXPECT_EQ(modMain::BootExtractCommand(L"E:"), L"C:\\kavrolt\\BootExtract.exe E:");
}

TEST(ToolCommands, ProgramFolderWithBlanksOrAtADriveRoot) {
    fake::ResetAll();
    fake::App().programFolder = L"C:";
    EXPECT_EQ(modMain::UnmountCommand(L"F:"), L"C:\\filedisk.exe /umount F:");
    fake::App().programFolder = L"C:\\Program Files\\kv tool";
    EXPECT_EQ(modMain::BootExtractCommand(L"F:"), L"C:\\Program Files\\kv tool\\BootExtract.exe F:");
}

}  // namespace
