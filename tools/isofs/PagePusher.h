#pragma once
// Fills the kernel's page cache of a file ahead of its reader. The kernel asks
// the server for at most 128 KiB at a time, one round trip each; a reader that
// has read far into a large file gets the next window of it pushed in large
// pieces instead, from a thread of its own. Small files are left to the
// kernel's own read-ahead: a push there only meets the kernel's reads. The kernel asks again only where the pages are
// not there yet (the reader outran the push, or reached the window's end),
// and each such read moves the window on. Portable: the reads and the store
// are given, so that the tests drive it without a kernel.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace isofs {

class PagePusher {
public:
    // Reads count bytes of a file at offset: the count read, or -1 (damage).
    using ReadFile = std::function<std::int64_t(std::uint32_t file, char* out, std::size_t count, std::uint64_t offset)>;
    // Hands bytes of a file to the kernel; false ends that file's push.
    using Store = std::function<bool(std::uint32_t file, std::uint64_t offset, const char* data, std::size_t size)>;

    // Pushes begin once a reader has got past start, and run window bytes ahead.
    PagePusher(ReadFile read, Store store, std::uint64_t start, std::uint64_t window, std::size_t piece);
    ~PagePusher();
    PagePusher(const PagePusher&) = delete;
    PagePusher& operator=(const PagePusher&) = delete;

    // The kernel asked for bytes of a file up to end: the push goes on from
    // there to a window past it, never past the file's size.
    void ReaderReached(std::uint32_t file, std::uint64_t fileSize, std::uint64_t end);

    // Pushes bytes from to to of a file that the reader has not come to yet.
    void Push(std::uint32_t file, std::uint64_t from, std::uint64_t to);

    // Waits until no push is left; for the tests.
    void WaitUntilIdle();

    // Ends the pushes after the piece under way; later reads push nothing.
    void Stop();

private:
    struct Job {
        std::uint32_t file;
        std::uint64_t next;  // the first byte not pushed yet
        std::uint64_t end;   // where the window ends
    };

    void Work();
    // One piece of the job in front, which then goes to the back unless done.
    void PushOnePiece(std::unique_lock<std::mutex>& lock);

    const ReadFile read_;
    const Store store_;
    const std::uint64_t start_;
    const std::uint64_t window_;
    std::vector<char> piece_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool pushing_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace isofs
