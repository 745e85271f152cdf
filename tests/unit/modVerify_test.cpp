// The check of a copy against the drive's tree, and the box that tells what is missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/modVerify.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_probe.h"

namespace {

// E: holds README.TXT (22 bytes), DOCS\A.TXT (5) and an empty folder EMPTY;
// D:\out holds the copy, whole unless a case changes it.
void ArrangeDriveAndCopy() {
    fake::ResetAll();
    auto& fs = fake::Files();
    for (const std::wstring root : {L"E:", L"D:\\out"}) {
        fs.AddFile(root + L"\\README.TXT");
        fs.sizes[fs.Key(root + L"\\README.TXT")] = 22;
        fs.AddFile(root + L"\\DOCS\\A.TXT");
        fs.sizes[fs.Key(root + L"\\DOCS\\A.TXT")] = 5;
        fs.AddFolder(root + L"\\EMPTY");
    }
}

TEST(FindIncompleteItems, FindsWhatIsMissingShortOrOfTheOtherKind) {
    struct Case {
        const char* name;
        std::function<void()> change;  // to the copy, after the drive was listed
        std::vector<std::wstring> notDelivered;
        std::vector<std::wstring> expected;
    };
    const Case cases[] = {
        {"whole", [] {}, {}, {}},
        {"a file missing", [] { fake::Files().Remove(L"D:\\out\\README.TXT"); }, {}, {L"README.TXT"}},
        {"a file short", [] { fake::Files().sizes[L"D:\\OUT\\DOCS\\A.TXT"] = 4; }, {}, {L"DOCS\\A.TXT"}},
        {"a file longer", [] { fake::Files().sizes[L"D:\\OUT\\DOCS\\A.TXT"] = 6; }, {}, {L"DOCS\\A.TXT"}},
        {"an empty folder missing", [] { fake::Files().Remove(L"D:\\out\\EMPTY"); }, {}, {L"EMPTY"}},
        {"a file where a folder was", [] {
             fake::Files().Remove(L"D:\\out\\EMPTY");
             fake::Files().AddFile(L"D:\\out\\EMPTY");
         }, {}, {L"EMPTY"}},
        {"a folder gone with what it held, in path order", [] {
             fake::Files().Remove(L"D:\\out\\DOCS\\A.TXT");
             fake::Files().Remove(L"D:\\out\\DOCS");
             fake::Files().Remove(L"D:\\out\\README.TXT");
         }, {}, {L"DOCS", L"DOCS\\A.TXT", L"README.TXT"}},
        {"a tool's path never counts as arrived, in any case", [] {}, {L"d:\\OUT\\readme.txt"}, {L"README.TXT"}},
        {"a name in another case arrived", [] {
             fake::Files().Remove(L"D:\\out\\DOCS\\A.TXT");
             fake::Files().AddFile(L"D:\\out\\DOCS\\a.txt");
             fake::Files().sizes[fake::Files().Key(L"D:\\out\\DOCS\\a.txt")] = 5;
         }, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrangeDriveAndCopy();
        const modVerify::DriveTree tree = modVerify::ReadDriveTree(L"E:");
        c.change();
        EXPECT_EQ(modVerify::FindIncompleteItems(tree, L"D:\\out", c.notDelivered), c.expected);
    }
}

TEST(FindIncompleteItems, SizesAreTheDrivesAsListedBeforeTheCopy) {
    ArrangeDriveAndCopy();
    const modVerify::DriveTree tree = modVerify::ReadDriveTree(L"E:");
    // A damaged file that the drive shows shorter once it has been read, as long as the copy came out.
    fake::Files().sizes[L"E:\\README.TXT"] = 10;
    fake::Files().sizes[L"D:\\OUT\\README.TXT"] = 10;
    EXPECT_EQ(modVerify::FindIncompleteItems(tree, L"D:\\out\\", {}), (std::vector<std::wstring>{L"README.TXT"}));
}

TEST(FindIncompleteItems, AFolderThatCannotBeListedCounts) {
    ArrangeDriveAndCopy();
    fake::Files().unlistable = {L"E:\\DOCS"};
    EXPECT_EQ(modVerify::FindIncompleteItems(modVerify::ReadDriveTree(L"E:"), L"D:\\out", {}),
              (std::vector<std::wstring>{L"DOCS"}));
    fake::Files().drives.erase(L"E:");
    EXPECT_EQ(modVerify::FindIncompleteItems(modVerify::ReadDriveTree(L"E:"), L"D:\\out", {}),
              (std::vector<std::wstring>{L"E:\\"}));
}

TEST(IncompleteRunMessage, TellsTheCountTheDestinationAndUpToTenItems) {
    std::vector<std::wstring> twelve;
    for (int n = 1; n <= 12; ++n) twelve.push_back(L"f" + std::to_wstring(n));
    const std::vector<std::wstring> ten(twelve.begin(), twelve.begin() + 10);
    const std::wstring tenLines =
        L"\r\nf1\r\nf2\r\nf3\r\nf4\r\nf5\r\nf6\r\nf7\r\nf8\r\nf9\r\nf10";
    EXPECT_EQ(modVerify::IncompleteRunMessage({L"README.TXT"}, L"D:\\out"),
              L"1 item of the image did not arrive whole in D:\\out:\r\nREADME.TXT");
    EXPECT_EQ(modVerify::IncompleteRunMessage(ten, L"D:\\out"),
              L"10 items of the image did not arrive whole in D:\\out:" + tenLines);
    EXPECT_EQ(modVerify::IncompleteRunMessage(twelve, L"D:\\"),
              L"12 items of the image did not arrive whole in D:\\:" + tenLines + L"\r\nand 2 more");
}

}  // namespace
