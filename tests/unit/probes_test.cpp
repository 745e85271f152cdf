#include <gtest/gtest.h>

#include "src/modMain.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_probe.h"

namespace {

void MakeSampleFileSystem() {
    fake::ResetAll();
    auto& fs = fake::Files();
    fs.AddFile(L"C:\\kavrolt\\kavrolt.exe");
    fs.AddFile(L"C:\\images\\disc.iso");
    fs.AddFile(L"C:\\images\\notes.txt");
    fs.AddFolder(L"C:\\out");
    fs.AddFile(L"C:\\secret\\hidden.iso", {true, false});
    fs.AddFile(L"C:\\secret\\system.iso", {false, true});
    fs.AddFolder(L"C:\\secret\\sub", {true, false});
    fs.AddFolder(L"E:\\DATA");               // a mounted image whose root holds one folder
    fs.AddDrive(L"F:");                      // an empty root: no "." or ".." there
    fs.AddFile(L"G:\\$sys", {false, true});  // a root holding a system file only
    fs.AddFile(L"D:\\work\\a.txt");
    fs.currentFolders[L"D:"] = L"D:\\work";
    fs.AddDrive(L"Q:");
    fs.unlistable.insert(L"Q:");  // a drive that holds no medium
}

struct ProbeCase {
    const wchar_t* path;
    bool fileExists;
    bool folderExists;
};

TEST(Probes, FileAndFolderExistsFollowTheListings) {
    const ProbeCase cases[] = {
        {L"C:\\images\\disc.iso", true, true},
        {L"C:\\images\\*.iso", true, true},
        {L"C:\\images\\d?sc.*", true, true},
        {L"C:\\images\\*.bin", false, false},
        {L"C:\\out", false, true},    // a folder is no file
        {L"C:\\out\\", false, true},  // empty, but "." counts as a folder
        {L"C:\\images\\", true, true},
        {L"C:\\secret\\hidden.iso", false, false},
        {L"C:\\secret\\system.iso", false, false},
        {L"C:\\secret\\*.iso", false, false},
        {L"C:\\secret\\sub", false, false},  // hidden folder
        {L"C:\\secret\\", false, true},      // only "." and ".." count
        {L"C:\\missing", false, false},
        {L"C:\\missing\\disc.iso", false, false},
        {L"C:\\ima*\\disc.iso", false, false},  // wildcards only in the last component
        {L"E:", false, true},
        {L"E:\\", false, true},
        {L"F:", false, false},
        {L"F:\\", false, false},
        {L"G:", false, false},
        {L"D:", true, true},  // the drive's current folder, not its root
        {L"D:a.txt", true, true},
        {L"Q:", false, false},  // cannot be listed
        {L"Q:\\disc.iso", false, false},
        {L"Z:", false, false},  // no drive behind the letter
        {L"Z:\\disc.iso", false, false},
        {L"", false, false},
    };
    for (const auto& c : cases) {
        MakeSampleFileSystem();
        EXPECT_EQ(modMain::FileExists(c.path), c.fileExists)
            << "FileExists " << testing::PrintToString(std::wstring(c.path));
        EXPECT_EQ(modMain::FolderExists(c.path), c.folderExists)
            << "FolderExists " << testing::PrintToString(std::wstring(c.path));
    }
}

struct CreateCase {
    const wchar_t* path;
    bool made;
};

TEST(Probes, CreateFolderMakesOneFolderOrReportsFalse) {
    const CreateCase cases[] = {
        {L"C:\\new", true},
        {L"C:\\out\\inner", true},
        {L"D:made", true},                 // relative to D:'s current folder
        {L"C:\\out", false},               // exists already
        {L"C:\\images\\disc.iso", false},  // a file of that name
        {L"C:\\a\\b", false},              // parent missing, and nothing made on the way
        {L"Z:\\new", false},               // no such drive
        {L"R:\\new", false},               // read-only medium
        {L"", false},
    };
    for (const auto& c : cases) {
        MakeSampleFileSystem();
        fake::Files().AddDrive(L"R:");
        fake::Files().readOnly.insert(L"R:");
        const auto before = fake::Files().entries.size();
        EXPECT_EQ(modMain::CreateFolder(c.path), c.made) << testing::PrintToString(std::wstring(c.path));
        if (c.made) {
            EXPECT_TRUE(modMain::FolderExists(c.path)) << testing::PrintToString(std::wstring(c.path));
        }
        EXPECT_EQ(fake::Files().entries.size(), before + (c.made ? 1u : 0u))
            << testing::PrintToString(std::wstring(c.path));
    }
}

}  // namespace
