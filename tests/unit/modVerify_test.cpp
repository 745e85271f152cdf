// The check of a copy against the drive's tree, and the box that tells what is missing.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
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
        // Sizes are kept under the file's Key, which is the path in capitals; the cases below
        // write such keys out by hand.
        fs.sizes[fs.Key(root + L"\\README.TXT")] = 22;
        fs.AddFile(root + L"\\DOCS\\A.TXT");
        fs.sizes[fs.Key(root + L"\\DOCS\\A.TXT")] = 5;
        fs.AddFolder(root + L"\\EMPTY");
    }
}

// A file counts as arrived only if its size is exactly the drive's: 4 and 6 bytes both fail
// against 5. The result holds paths from the drive's root.
TEST(FindIncompleteItems, FindsWhatIsMissingShortOrOfTheOtherKind) {
    struct Case {
        const char* name;
        std::function<void()> change;  // to the copy, after the drive was listed
        // Full paths in the destination that count as not arrived even if the file there has the
        // right size. Case does not matter.
        std::vector<std::wstring> notDelivered;
        std::vector<std::wstring> expected;
    };
    // clang-format off
    const Case cases[] = {
        {"whole", [] {}, {}, {}},
        {"a file missing", [] { fake::Files().Remove(L"D:\\out\\README.TXT"); }, {}, {L"README.TXT"}},
        {"a file short", [] { fake::Files().sizes[L"D:\\OUT\\DOCS\\A.TXT"] = 4; }, {}, {L"DOCS\\A.TXT"}},
        {"a file longer", [] { fake::Files().sizes[L"D:\\OUT\\DOCS\\A.TXT"] = 6; }, {}, {L"DOCS\\A.TXT"}},
        {"an empty folder missing", [] { fake::Files().Remove(L"D:\\out\\EMPTY"); }, {}, {L"EMPTY"}},
        {"a file where a folder was", [] {
             // The name is still there, so only a check of the kind, file or folder, can notice
             // this.
             fake::Files().Remove(L"D:\\out\\EMPTY");
             fake::Files().AddFile(L"D:\\out\\EMPTY");
         }, {}, {L"EMPTY"}},
        {"a folder gone with what it held, in path order", [] {
             // Removed in another order than the expected one, so the path order must come from
             // the check itself.
             fake::Files().Remove(L"D:\\out\\DOCS\\A.TXT");
             fake::Files().Remove(L"D:\\out\\DOCS");
             fake::Files().Remove(L"D:\\out\\README.TXT");
         }, {}, {L"DOCS", L"DOCS\\A.TXT", L"README.TXT"}},
        {"a tool's path never counts as arrived, in any case", [] {}, {L"d:\\OUT\\readme.txt"}, {L"README.TXT"}},
        {"a name in another case arrived", [] {
             // The new file gets the size 5 again, so that the case of its name is the only
             // difference.
             fake::Files().Remove(L"D:\\out\\DOCS\\A.TXT");
             fake::Files().AddFile(L"D:\\out\\DOCS\\a.txt");
             fake::Files().sizes[fake::Files().Key(L"D:\\out\\DOCS\\a.txt")] = 5;
         }, {}, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrangeDriveAndCopy();
        // The drive is listed before the change, as in a real run, where the tree is read before
        // the copy.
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
    // Drive and copy now agree on 10 bytes, but the tree was read when the drive said 22, so the
    // file still counts. The destination is given with a closing backslash here and must work the
    // same.
    fake::Files().sizes[L"D:\\OUT\\README.TXT"] = 10;
    EXPECT_EQ(modVerify::FindIncompleteItems(tree, L"D:\\out\\", {}), (std::vector<std::wstring>{L"README.TXT"}));
}

TEST(FindIncompleteItems, AFolderThatCannotBeListedCounts) {
    ArrangeDriveAndCopy();
    // The folder itself is reported although D:\out\DOCS is there: what it holds on the drive is
    // unknown, so it cannot be called whole.
    fake::Files().unlistable = {L"E:\\DOCS"};
    EXPECT_EQ(modVerify::FindIncompleteItems(modVerify::ReadDriveTree(L"E:"), L"D:\\out", {}),
              (std::vector<std::wstring>{L"DOCS"}));
    // With the drive gone not even the root can be listed, and the root stands for everything in
    // the result.
    fake::Files().drives.erase(L"E:");
    EXPECT_EQ(modVerify::FindIncompleteItems(modVerify::ReadDriveTree(L"E:"), L"D:\\out", {}),
              (std::vector<std::wstring>{L"E:\\"}));
}

TEST(IncompleteRunMessage, TellsTheCountTheDestinationAndUpToTenItems) {
    // A large number of items shows the thousands separator. Only the first 74 characters are
    // compared, which end with the line break after the folder.
    std::vector<std::wstring> many(5762, L"f");
    EXPECT_EQ(modVerify::IncompleteRunMessage(many, L"C:\\bigout", L"").substr(0, 74),
              L"5,762 items of the image did not arrive whole in this folder:\r\nC:\\bigout\r\n");
    std::vector<std::wstring> twelve;
    for (int n = 1; n <= 12; ++n) twelve.push_back(L"f" + std::to_wstring(n));
    // Exactly ten is the edge: all are listed and no line for the rest follows, while twelve give
    // ten lines and "and 2 more".
    const std::vector<std::wstring> ten(twelve.begin(), twelve.begin() + 10);
    const std::wstring tenLines = L"\r\nf1\r\nf2\r\nf3\r\nf4\r\nf5\r\nf6\r\nf7\r\nf8\r\nf9\r\nf10";
    EXPECT_EQ(modVerify::IncompleteRunMessage({L"README.TXT"}, L"D:\\out", L""),
              L"1 item of the image did not arrive whole in this folder:\r\nD:\\out\r\n\r\nREADME.TXT");
    EXPECT_EQ(modVerify::IncompleteRunMessage(ten, L"D:\\out", L""),
              L"10 items of the image did not arrive whole in this folder:\r\nD:\\out\r\n" + tenLines);
    EXPECT_EQ(modVerify::IncompleteRunMessage(twelve, L"D:\\", L""),
              L"12 items of the image did not arrive whole in this folder:\r\nD:\\\r\n" + tenLines + L"\r\nand 2 more");
    // The cause, if there is one, comes as the last line, after the count of the items not listed.
    EXPECT_EQ(modVerify::IncompleteRunMessage(twelve, L"D:\\", L"The destination cannot be written."),
              L"12 items of the image did not arrive whole in this folder:\r\nD:\\\r\n" + tenLines +
                  L"\r\nand 2 more\r\nThe destination cannot be written.");
}

TEST(SizeText, BytesWithThousandsThenOneDecimalOfKbMbGb) {
    // The rows come from the included file, each a number of bytes and its text. The texts are
    // narrow and are widened one character at a time below, which is right for plain ASCII.
    const std::pair<std::uint64_t, const char*> cases[] = {
#include "tests/data/size_texts.inc"
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(modVerify::SizeText(bytes), std::wstring(text, text + std::char_traits<char>::length(text))) << bytes;
}

// E: as above; the copy goes into D:\out, which holds what a case puts there first.
void ArrangeDrive() {
    fake::ResetAll();
    auto& fs = fake::Files();
    fs.AddFile(L"E:\\README.TXT");
    fs.sizes[fs.Key(L"E:\\README.TXT")] = 22;
    fs.AddFile(L"E:\\DOCS\\A.TXT");
    fs.sizes[fs.Key(L"E:\\DOCS\\A.TXT")] = 5;
    fs.AddFolder(L"E:\\EMPTY");
    fs.AddFolder(L"D:\\out");
}

// Adds a file together with its size, as the check compares sizes and not only names.
void PutFile(const std::wstring& path, std::uint64_t size) {
    fake::Files().AddFile(path);
    fake::Files().sizes[fake::Files().Key(path)] = size;
}

// After the copy: what did not arrive, its cause where it can be told, and
// no file that did not arrive whole left looking finished.
TEST(AfterCopy, TellsTheCauseAndLeavesNoUnfinishedFileLookingFinished) {
    // Each row runs in a fixed order: before, BeforeCopy, copy, AfterCopy. What is on the
    // destination when BeforeCopy runs counts as there before, and this decides whether an
    // unfinished file is deleted or only stamped.
    struct Case {
        const char* name;
        std::function<void()> before;  // the destination before the copy
        std::function<void()> copy;    // what the copy made
        std::vector<std::wstring> notDelivered;
        std::vector<std::wstring> items;
        std::wstring cause;
        // Paths deleted by the check, paths given a new time by it, and paths that must still
        // exist afterwards.
        std::vector<std::wstring> gone, stamped, kept;
    };
    // clang-format off
    const Case cases[] = {
        {"whole", [] {}, [] {
             PutFile(L"D:\\out\\README.TXT", 22);
             PutFile(L"D:\\out\\DOCS\\A.TXT", 5);
             fake::Files().AddFolder(L"D:\\out\\EMPTY");
         }, {}, {}, L"", {}, {}, {L"D:\\out\\README.TXT"}},
        {"read-only destination", [] { fake::Files().readOnly = {L"D:\\out"}; }, [] {}, {},
         {L"DOCS", L"DOCS\\A.TXT", L"EMPTY", L"README.TXT"}, L"The destination cannot be written.", {}, {}, {}},
        {"full destination: what the copy made short goes", [] { fake::Files().freeBytes[L"D:"] = 20; }, [] {
             // README.TXT is new and has 0 of its 22 bytes, so it is deleted; A.TXT is whole and
             // stays. The image needs 22 + 5 = 27 bytes against 20 free, which gives the cause.
             PutFile(L"D:\\out\\README.TXT", 0);
             PutFile(L"D:\\out\\DOCS\\A.TXT", 5);
             fake::Files().AddFolder(L"D:\\out\\EMPTY");
         }, {}, {L"README.TXT"}, L"The destination's drive has 20 bytes free where the image holds 27 bytes.",
         {L"D:\\out\\README.TXT"}, {}, {L"D:\\out\\DOCS\\A.TXT"}},
        {"a file that was there before gets the time of the check", [] {
             // The 3 bytes were there before the copy, which does not touch them. The file is
             // short of 5, but it is not the copy's own, so it is stamped and not deleted. With
             // 1000 bytes free no cause can be told.
             PutFile(L"D:\\out\\DOCS\\A.TXT", 3);
             fake::Files().freeBytes[L"D:"] = 1000;
         }, [] {
             PutFile(L"D:\\out\\README.TXT", 22);
             fake::Files().AddFolder(L"D:\\out\\EMPTY");
         }, {}, {L"DOCS\\A.TXT"}, L"", {}, {L"D:\\out\\DOCS\\A.TXT"}, {}},
        {"a folder that cannot be listed keeps what it holds", [] {
             // DOCS cannot be listed before the copy, so nobody can tell whether A.TXT was there
             // already. In that doubt the file is kept and only stamped.
             PutFile(L"D:\\out\\DOCS\\A.TXT", 3);
             fake::Files().unlistable = {L"D:\\out\\DOCS"};
         }, [] {
             // Listable again after the copy, so the check does see the file with 3 bytes instead
             // of 5.
             fake::Files().unlistable.clear();
             PutFile(L"D:\\out\\README.TXT", 22);
             fake::Files().AddFolder(L"D:\\out\\EMPTY");
         }, {}, {L"DOCS\\A.TXT"}, L"", {}, {L"D:\\out\\DOCS\\A.TXT"}, {}},
        {"our own tools are never touched", [] {}, [] {
             // 7 bytes instead of 22 would get a new file deleted, but its path is among those not
             // delivered, so it is reported and otherwise left alone, without a stamp.
             PutFile(L"D:\\out\\README.TXT", 7);
             PutFile(L"D:\\out\\DOCS\\A.TXT", 5);
             fake::Files().AddFolder(L"D:\\out\\EMPTY");
         }, {L"D:\\out\\README.TXT"}, {L"README.TXT"}, L"", {}, {}, {L"D:\\out\\README.TXT"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrangeDrive();
        c.before();
        // Must come before the copy: afterwards a file that was there already could not be told
        // from one the copy made.
        const modVerify::CopyCheck check = modVerify::BeforeCopy(L"E:", L"D:\\out");
        c.copy();
        const modVerify::CopyOutcome outcome = modVerify::AfterCopy(check, c.notDelivered);
        EXPECT_EQ(outcome.items, c.items);
        EXPECT_EQ(outcome.cause, c.cause);
        for (const std::wstring& path : c.gone) EXPECT_FALSE(fake::Files().Exists(path)) << path;
        for (const std::wstring& path : c.kept) EXPECT_TRUE(fake::Files().Exists(path)) << path;
        std::set<std::wstring> stamped;
        for (const std::wstring& path : c.stamped) stamped.insert(fake::Files().Key(path));
        // The whole set is compared, so a stamp on a file that should have none fails as well.
        EXPECT_EQ(fake::Files().stamped, stamped);
    }
}

}  // namespace
