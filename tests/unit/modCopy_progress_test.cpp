// The copy as the window and the unattended run make it: off the window's
// thread, with kavrolt's own progress window where the shell shows none.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "src/modCopy.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_probe.h"
#include "tests/fake/fake_files.h"
#include "tests/fake/fake_progress.h"
#include "tests/fake/fake_shellcopy.h"
#include "ui/frmMain.h"

namespace {

// Units step by 1024, so 45,300,000 bytes are 43.2 MB. The time left is the remaining bytes over
// the rate: (124,400,000 - 45,300,000) / 12,300,000 is 6.4 seconds and shows as 0:06, while
// 4,000,000 seconds gain an hours part and show as 1111:06:40.
TEST(ProgressFigures, FilesBytesRateAndTimeLeft) {
    struct Case {
        std::uint64_t filesDone, filesTotal, bytesDone, bytesTotal;
        // Bytes per second. With 0 both the rate and the time left are missing from the text.
        double rate;
        std::wstring text;
    };
    const Case cases[] = {
        {0, 6000, 0, 524000000, 0, L"0 of 6,000 files, 0 bytes of 499.7 MB"},
        {1234, 6000, 45300000, 124400000, 12300000, L"1,234 of 6,000 files, 43.2 MB of 118.6 MB, 11.7 MB/s, 0:06 left"},
        {726, 6000, 60000000, 500508724, 0, L"726 of 6,000 files, 57.2 MB of 477.3 MB"},
        {1, 2, 999, 3000, 1, L"1 of 2 files, 999 bytes of 2.9 KB, 1 byte/s, 33:21 left"},
        {3, 3, 3000, 3000, 500, L"3 of 3 files, 2.9 KB of 2.9 KB, 500 bytes/s, 0:00 left"},
        {0, 1, 0, 4000000000000ull, 1000000, L"0 of 1 files, 0 bytes of 3,725.3 GB, 976.6 KB/s, 1111:06:40 left"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(modCopy::ProgressFigures(c.filesDone, c.filesTotal, c.bytesDone, c.bytesTotal, c.rate), c.text);
}

// Gives each test a drive E: with files of 22 and 10 bytes and a shell that carries the copy out,
// so the totals are 2 files and 32 bytes.
class CopyShowingProgress : public ::testing::Test {
protected:
    // The loops in the tests call this again, as each row needs fresh fakes. It leaves the stop
    // count alone.
    void SetUp() override {
        fake::ResetAll();
        fake::Files().AddFile(L"E:\\README.TXT");
        fake::Files().sizes[L"E:\\README.TXT"] = 22;
        fake::Files().AddFile(L"E:\\DOCS\\A.TXT");
        fake::Files().sizes[L"E:\\DOCS\\A.TXT"] = 10;
        fake::Files().AddFolder(L"D:\\out");
        fake::ShellCopies().simulate = true;
    }
    int stops = 0;
    modVerify::CopyCheck Copy() {
        return modCopy::CopyDriveShowingProgress(frmMain::Handle(), L"E:", L"D:\\out", [this] { ++stops; });
    }
};

TEST_F(CopyShowingProgress, OwnWindowOnlyWhereTheShellShowsNoneAndWindowsCanBeSeen) {
    for (const auto& [shellShows, display, ownWindow] :
         std::vector<std::tuple<bool, bool, bool>>{{false, true, true}, {true, true, false}, {false, false, false}}) {
        SetUp();
        fake::Progress().shellShowsProgress = shellShows;
        fake::Progress().hasDisplay = display;
        const modVerify::DriveTree tree = Copy().image;
        EXPECT_EQ(fake::Progress().offThreadRuns, 1) << "the copy runs off the window's thread in every case";
        // README.TXT, DOCS and DOCS\A.TXT make three items; the progress text below counts only
        // the two files.
        EXPECT_EQ(tree.items.size(), 3u) << "listed before the copy";
        ASSERT_EQ(fake::ShellCopies().operations.size(), 1u);
        // The length is given because the literal would otherwise end at its first NUL and lose
        // the two that close the list.
        EXPECT_EQ(fake::ShellCopies().operations[0].pFrom, std::wstring(L"E:\\*.*\0\0", 8));
        ASSERT_EQ(fake::Progress().windows.size(), ownWindow ? 1u : 0u);
        if (!ownWindow) continue;
        const auto& window = fake::Progress().windows[0];
        EXPECT_EQ(window.owner, frmMain::Handle());
        EXPECT_EQ(window.what, L"Copying E: into D:\\out");
        EXPECT_TRUE(window.closed);
        // The tick after the copy counts everything arrived.
        ASSERT_FALSE(window.updates.empty());
        EXPECT_EQ(window.updates.back(), (std::pair<int, std::wstring>{1000, L"2 of 2 files, 32 bytes of 32 bytes"}));
        EXPECT_EQ(stops, 0);
        EXPECT_FALSE(modCopy::CopyStopped());
    }
}

TEST_F(CopyShowingProgress, CancelOrAStopAskedForRunsTheStopOnce) {
    for (const bool byCancel : {true, false}) {
        SetUp();
        // SetUp does not clear the count, so without this the second round would end at 2.
        stops = 0;
        fake::Progress().cancelAtFirstTick = byCancel;
        if (!byCancel)
            fake::Progress().duringTask = [] {
                // Runs in the middle of the copy, so the stop is asked for while there is one to
                // stop and without the progress window's Cancel.
                EXPECT_TRUE(modCopy::CopyRunning());
                modCopy::StopCopy();
            };
        Copy();
        // Exactly one call, whichever way the stop came: a second call at a later tick would fail
        // here.
        EXPECT_EQ(stops, 1);
        EXPECT_TRUE(modCopy::CopyStopped());
        EXPECT_FALSE(modCopy::CopyRunning());
        EXPECT_TRUE(fake::Progress().windows.at(0).closed);
    }
}

}  // namespace
