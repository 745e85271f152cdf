/*
 * Worker threads read files piece by piece and hand the bytes to the store, ahead of whoever reads
 * them. Callers only widen a file's span and queue the file; the workers cut pieces off the span's
 * front and put the file back while bytes remain. One mutex guards the spans, queue, busy count
 * and stop flag, and is released during reads and stores. One condition variable serves both
 * workers and the idle wait, so changes wake all waiters.
 */
#include "PagePusher.h"

#include <algorithm>

namespace isofs {

PagePusher::PagePusher(ReadFile read, Store store, const PushShape& shape)
    : read_(std::move(read)), store_(std::move(store)), shape_(shape) {
    for (unsigned n = 0; n < std::max(shape_.threads, 1u); ++n) workers_.emplace_back([this] { Work(); });
}

PagePusher::~PagePusher() { Stop(); }

// May be called again, as the destructor does: joined threads are skipped. A worker must not call
// it, since it would join itself.
void PagePusher::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    for (std::thread& worker : workers_)
        if (worker.joinable()) worker.join();
}

// The caller holds the lock. The queued flag keeps a file in the queue at most once.
void PagePusher::Queue(std::uint32_t file, Span& span) {
    if (span.next >= span.end || span.queued) return;
    span.queued = true;
    queue_.push_back(file);
}

void PagePusher::ReaderReached(std::uint32_t file, std::uint64_t fileSize, std::uint64_t end) {
    if (fileSize < shape_.followFrom) return;
    const std::uint64_t windowEnd = std::min(fileSize, end + shape_.window);
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) return;
        Span& span = spans_[file];
        span.marked = true;
        // What the kernel has asked for is there already: no use pushing it.
        span.next = std::max(span.next, end);
        span.end = std::max(span.end, windowEnd);
        Queue(file, span);
    }
    changed_.notify_all();
}

void PagePusher::Push(std::uint32_t file, std::uint64_t from, std::uint64_t to) {
    if (from >= to) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) return;
        auto [place, added] = spans_.try_emplace(file);
        Span& span = place->second;
        // For a file already known, from is ignored and only the end can grow.
        if (added) span.next = from;
        span.end = std::max(span.end, to);
        Queue(file, span);
    }
    changed_.notify_all();
}

void PagePusher::WaitUntilIdle() {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [this] { return (queue_.empty() || stopping_) && busy_ == 0; });
}

bool PagePusher::Take(std::uint32_t& file, std::uint64_t& from, std::size_t& size) {
    file = queue_.front();
    queue_.pop_front();
    Span& span = spans_[file];
    span.queued = false;
    std::uint64_t limit = span.end;
    if (span.marked) {
        // Leave the mark this piece would start on, and stop at the next one.
        const std::uint64_t mark = span.next - span.next % shape_.markEvery;
        // With marks of 4096 bytes every 8 MiB, a next of 8 MiB moves to 8 MiB + 4096 and the
        // limit is at most 16 MiB.
        if (span.next < mark + shape_.page) span.next = mark + shape_.page;
        limit = std::min(limit, mark + shape_.markEvery);
    }
    if (span.next >= limit) {
        Queue(file, span);
        return false;
    }
    from = span.next;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(shape_.piece, limit - from));
    span.next = from + size;
    // Queued again before the read, so another worker can take the following piece meanwhile.
    Queue(file, span);
    return true;
}

void PagePusher::Work() {
    std::vector<char> piece(shape_.piece);
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        std::uint32_t file = 0;
        std::uint64_t from = 0;
        std::size_t size = 0;
        if (!Take(file, from, size)) {
            changed_.notify_all();
            continue;
        }
        // Counted before unlocking, or the idle wait could miss a piece in flight.
        ++busy_;
        lock.unlock();
        const std::int64_t got = read_(file, piece.data(), size, from);
        // Damage is never pushed: the kernel's own read of it fails.
        const bool stored = got > 0 && store_(file, from, piece.data(), static_cast<std::size_t>(got));
        lock.lock();
        --busy_;
        if (!stored || got != static_cast<std::int64_t>(size)) {
            // The push of this file ends here; a later read may start it again further on.
            Span& span = spans_[file];
            span.end = std::min(span.end, span.next);
            // Take may have queued the file again already.
            queue_.erase(std::remove(queue_.begin(), queue_.end(), file), queue_.end());
            span.queued = false;
        }
        changed_.notify_all();
    }
}

}  // namespace isofs
