// The push of a file's pages ahead of its reader, against a file of known
// bytes and a store that records what the kernel would have got.
#include "PagePusher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using isofs::PagePusher;
using isofs::PushShape;

// Files of 2000 bytes or more are followed, 1000 bytes ahead, with a mark of
// 10 bytes at every multiple of 400, in pieces of up to 300.
constexpr PushShape kShape{2000, 1000, 400, 10, 300, 1};

struct Pushed {
    std::uint64_t offset;
    std::string bytes;
};

// Files whose byte at offset o is 'a' + (file + o) % 26; a damaged range reads as -1.
struct Files {
    std::uint64_t damagedFrom = UINT64_MAX;
    std::uint32_t refusedFile = UINT32_MAX;  // the kernel has no inode for it
    std::mutex lock;
    std::map<std::uint32_t, std::vector<Pushed>> pushed;

    static char Byte(std::uint32_t file, std::uint64_t offset) { return static_cast<char>('a' + (file + offset) % 26); }

    std::int64_t Read(std::uint32_t file, char* out, std::size_t count, std::uint64_t offset) const {
        if (offset + count > damagedFrom) return -1;
        for (std::size_t n = 0; n < count; ++n) out[n] = Byte(file, offset + n);
        return static_cast<std::int64_t>(count);
    }

    bool Store(std::uint32_t file, std::uint64_t offset, const char* data, std::size_t size) {
        if (file == refusedFile) return false;
        std::lock_guard<std::mutex> guard(lock);
        pushed[file].push_back({offset, std::string(data, size)});
        return true;
    }

    PagePusher Pusher(const PushShape& shape = kShape) {
        return PagePusher(
            [this](std::uint32_t f, char* o, std::size_t c, std::uint64_t at) { return Read(f, o, c, at); },
            [this](std::uint32_t f, std::uint64_t at, const char* d, std::size_t s) { return Store(f, at, d, s); },
            shape);
    }

    // The bytes pushed of a file as [from, to) ranges, each checked against
    // the file; a byte pushed twice shows as ranges that overlap.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> Ranges(std::uint32_t file) {
        std::vector<Pushed> pieces = pushed[file];
        std::stable_sort(pieces.begin(), pieces.end(),
                         [](const Pushed& a, const Pushed& b) { return a.offset < b.offset; });
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        for (const Pushed& p : pieces) {
            for (std::size_t n = 0; n < p.bytes.size(); ++n)
                EXPECT_EQ(p.bytes[n], Byte(file, p.offset + n)) << "file " << file << " at " << p.offset + n;
            if (!ranges.empty() && ranges.back().second == p.offset)
                ranges.back().second += p.bytes.size();
            else
                ranges.push_back({p.offset, p.offset + p.bytes.size()});
        }
        return ranges;
    }
};

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(PagePusher, PushesTheWindowPastWhatTheKernelReadLeavingTheMarks) {
    struct Case {
        const char* name;
        std::uint64_t fileSize;
        std::uint64_t readTo;
        Ranges pushed;
    };
    const Case cases[] = {
        {"AWindowInsideTheFile", 10000, 128, {{128, 400}, {410, 800}, {810, 1128}}},
        {"TheFileEndsFirst", 2500, 1800, {{1800, 2000}, {2010, 2400}, {2410, 2500}}},
        {"TheKernelHasItAll", 2500, 2500, {}},
        {"TheReadEndsInsideAMark", 10000, 405, {{410, 800}, {810, 1200}, {1210, 1405}}},
        {"ASmallFileIsLeftToTheKernel", 1999, 128, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files files;
        {
            PagePusher pusher = files.Pusher();
            pusher.ReaderReached(3, c.fileSize, c.readTo);
            pusher.WaitUntilIdle();
        }
        EXPECT_EQ(files.Ranges(3), c.pushed);
        for (const Pushed& p : files.pushed[3]) EXPECT_LE(p.bytes.size(), kShape.piece);
    }
}

TEST(PagePusher, TheKernelsReadsMoveTheWindowOnAndNothingIsPushedTwice) {
    Files files;
    PagePusher pusher = files.Pusher();
    pusher.ReaderReached(1, 5000, 100);
    pusher.WaitUntilIdle();
    pusher.ReaderReached(1, 5000, 810);  // the reader found the mark at 800
    pusher.WaitUntilIdle();
    EXPECT_EQ(files.Ranges(1), (Ranges{{100, 400}, {410, 800}, {810, 1200}, {1210, 1600}, {1610, 1810}}));
    pusher.ReaderReached(1, 5000, 3000);  // the reader went past the push
    pusher.WaitUntilIdle();
    EXPECT_EQ(files.Ranges(1), (Ranges{{100, 400},
                                       {410, 800},
                                       {810, 1200},
                                       {1210, 1600},
                                       {1610, 1810},
                                       {3000, 3200},
                                       {3210, 3600},
                                       {3610, 4000}}));
}

TEST(PagePusher, SeveralThreadsPushEveryByteButTheMarksOnce) {
    Files files;
    PushShape shape = kShape;
    shape.window = 100000;
    shape.threads = 4;
    {
        PagePusher pusher = files.Pusher(shape);
        pusher.ReaderReached(9, 20000, 10);
        pusher.WaitUntilIdle();
    }
    Ranges expected;
    for (std::uint64_t mark = 0; mark < 20000; mark += 400) expected.push_back({mark + 10, mark + 400});
    EXPECT_EQ(files.Ranges(9), expected);
}

TEST(PagePusher, FilesAheadOfTheReaderArePushedAsAskedWithoutMarks) {
    Files files;
    {
        PagePusher pusher = files.Pusher();
        pusher.Push(10, 0, 250);
        pusher.Push(11, 0, 700);
        pusher.Push(12, 5, 5);  // nothing to push
        pusher.WaitUntilIdle();
        pusher.ReaderReached(11, 700, 128);  // a small file: what was pushed stays
        pusher.WaitUntilIdle();
    }
    EXPECT_EQ(files.Ranges(10), (Ranges{{0, 250}}));
    EXPECT_EQ(files.Ranges(11), (Ranges{{0, 700}}));
    EXPECT_TRUE(files.pushed[12].empty());
}

TEST(PagePusher, AfterStopNothingIsPushed) {
    Files files;
    PagePusher pusher = files.Pusher();
    pusher.Stop();
    pusher.ReaderReached(4, 5000, 100);
    pusher.Push(4, 0, 100);
    pusher.Stop();
    EXPECT_TRUE(files.pushed[4].empty());
}

TEST(PagePusher, DamageIsNeverPushedAndEndsThePush) {
    Files files;
    files.damagedFrom = 700;
    PagePusher pusher = files.Pusher();
    pusher.ReaderReached(2, 5000, 100);
    pusher.WaitUntilIdle();
    // 100-400 reads whole; 410-710 touches the damage, and nothing after it is pushed.
    EXPECT_EQ(files.Ranges(2), (Ranges{{100, 400}}));
}

TEST(PagePusher, AFileTheKernelRefusesIsLeftAndOthersGoOn) {
    Files files;
    files.refusedFile = 5;
    PagePusher pusher = files.Pusher();
    pusher.ReaderReached(5, 5000, 100);
    pusher.ReaderReached(6, 5000, 100);
    pusher.WaitUntilIdle();
    EXPECT_TRUE(files.pushed[5].empty());
    EXPECT_EQ(files.Ranges(6), (Ranges{{100, 400}, {410, 800}, {810, 1100}}));
}

TEST(PagePusher, FilesReadAtOnceArePushedInTurns) {
    Files files;
    std::vector<std::uint32_t> order;
    std::promise<void> secondQueued;
    std::shared_future<void> queued = secondQueued.get_future().share();
    PagePusher pusher(
        [&files](std::uint32_t f, char* o, std::size_t c, std::uint64_t at) { return files.Read(f, o, c, at); },
        [&files, &order, queued](std::uint32_t f, std::uint64_t at, const char* d, std::size_t s) {
            // The one piece of file 9 holds the worker until both files wait:
            // a worker that took a piece of 7 first would have put 7 behind it again.
            if (f == 9)
                queued.wait();
            else
                order.push_back(f);
            return files.Store(f, at, d, s);
        },
        kShape);
    pusher.Push(9, 0, 10);
    pusher.ReaderReached(7, 5000, 100);
    pusher.ReaderReached(8, 5000, 100);
    secondQueued.set_value();
    pusher.WaitUntilIdle();
    // Four pieces of each window (100-400, 410-710, 710-800, 810-1100), one of each file in turn.
    EXPECT_EQ(order, (std::vector<std::uint32_t>{7, 8, 7, 8, 7, 8, 7, 8}));
    EXPECT_EQ(files.Ranges(7), (Ranges{{100, 400}, {410, 800}, {810, 1100}}));
    EXPECT_EQ(files.Ranges(8), (Ranges{{100, 400}, {410, 800}, {810, 1100}}));
}

}  // namespace
