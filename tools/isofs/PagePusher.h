#pragma once
// Fills the kernel's page cache of a file ahead of its reader. The kernel asks
// the server for at most 128 KiB at a time, one round trip each; a large file
// is pushed from its first read on, from several threads in large pieces, a
// window ahead of its reader. A reader that finds the pages sends the server
// nothing, so every so often one page is left out of the push (a mark): the
// kernel's read of it says where the reader is, and moves the window on. A
// reader that stops costs at most a window of page cache. Small files are
// left to the kernel's own read-ahead, which a push would only meet; the
// files after the one being read are pushed as asked. Portable: the reads and
// the store are given, so that the tests drive it without a kernel.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace isofs {

struct PushShape {
    std::uint64_t followFrom;  // files at least this large are followed from their first read
    std::uint64_t window;      // how far past the reader a followed file is pushed
    std::uint64_t markEvery;   // a followed file leaves out one page at each multiple of this
    std::uint64_t page;        // the size of a mark
    std::size_t piece;         // the most bytes one store hands the kernel
    unsigned threads;
};

class PagePusher {
public:
    // Reads count bytes of a file at offset: the count read, or -1 (damage).
    using ReadFile =
        std::function<std::int64_t(std::uint32_t file, char* out, std::size_t count, std::uint64_t offset)>;
    // Hands bytes of a file to the kernel; false ends that file's push.
    using Store = std::function<bool(std::uint32_t file, std::uint64_t offset, const char* data, std::size_t size)>;

    PagePusher(ReadFile read, Store store, const PushShape& shape);
    ~PagePusher();
    PagePusher(const PagePusher&) = delete;
    PagePusher& operator=(const PagePusher&) = delete;

    // The kernel asked for bytes of a file up to end: a large file's push goes
    // on from there to a window past it, never past the file's size.
    void ReaderReached(std::uint32_t file, std::uint64_t fileSize, std::uint64_t end);

    // Pushes bytes from to to of a file that the reader has not come to yet.
    void Push(std::uint32_t file, std::uint64_t from, std::uint64_t to);

    // Waits until no push is left; for the tests.
    void WaitUntilIdle();

    // Ends the pushes after the pieces under way; later reads push nothing.
    void Stop();

private:
    struct Span {
        std::uint64_t next = 0;  // the first byte not taken by a push yet
        std::uint64_t end = 0;   // where the push ends for now
        bool marked = false;     // followed: marks are left out
        bool queued = false;
    };

    void Work();
    // Takes the next piece of the file in front of the queue, which goes to
    // the back while it has more.
    bool Take(std::uint32_t& file, std::uint64_t& from, std::size_t& size);
    void Queue(std::uint32_t file, Span& span);

    const ReadFile read_;
    const Store store_;
    const PushShape shape_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::unordered_map<std::uint32_t, Span> spans_;  // of every file pushed so far
    std::deque<std::uint32_t> queue_;                // files with bytes to push
    unsigned busy_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace isofs
