#include "PagePusher.h"

#include <algorithm>

namespace isofs {

PagePusher::PagePusher(ReadFile read, Store store, std::uint64_t start, std::uint64_t window, std::size_t piece)
    : read_(std::move(read)), store_(std::move(store)), start_(start), window_(window), piece_(piece) {
    worker_ = std::thread([this] { Work(); });
}

PagePusher::~PagePusher() { Stop(); }

void PagePusher::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        jobs_.clear();
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void PagePusher::ReaderReached(std::uint32_t file, std::uint64_t fileSize, std::uint64_t end) {
    const std::uint64_t windowEnd = std::min(fileSize, end + window_);
    if (end < start_ || end >= windowEnd) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) return;
        auto job = std::find_if(jobs_.begin(), jobs_.end(), [file](const Job& j) { return j.file == file; });
        if (job == jobs_.end()) {
            jobs_.push_back({file, end, windowEnd});
        } else {
            // What the kernel has asked for is there already: no use pushing it.
            job->next = std::max(job->next, end);
            job->end = std::max(job->end, windowEnd);
        }
    }
    changed_.notify_all();
}

void PagePusher::Push(std::uint32_t file, std::uint64_t from, std::uint64_t to) {
    if (from >= to) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) return;
        auto job = std::find_if(jobs_.begin(), jobs_.end(), [file](const Job& j) { return j.file == file; });
        if (job == jobs_.end())
            jobs_.push_back({file, from, to});
        else
            job->end = std::max(job->end, to);
    }
    changed_.notify_all();
}

void PagePusher::WaitUntilIdle() {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [this] { return (jobs_.empty() || stopping_) && !pushing_; });
}

void PagePusher::Work() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        PushOnePiece(lock);
    }
}

void PagePusher::PushOnePiece(std::unique_lock<std::mutex>& lock) {
    Job job = jobs_.front();
    jobs_.pop_front();
    if (job.next >= job.end) {
        changed_.notify_all();
        return;
    }
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(piece_.size(), job.end - job.next));
    pushing_ = true;
    lock.unlock();
    const std::int64_t got = read_(job.file, piece_.data(), size, job.next);
    // Damage is never pushed: the kernel's own read of it fails.
    const bool stored = got > 0 && store_(job.file, job.next, piece_.data(), static_cast<std::size_t>(got));
    lock.lock();
    pushing_ = false;
    if (stored) {
        job.next += static_cast<std::uint64_t>(got);
        // The reader may have moved the window on meanwhile.
        auto moved = std::find_if(jobs_.begin(), jobs_.end(), [&job](const Job& j) { return j.file == job.file; });
        if (moved != jobs_.end()) {
            moved->next = std::max(moved->next, job.next);
        } else if (!stopping_ && job.next < job.end && got == static_cast<std::int64_t>(size)) {
            jobs_.push_back(job);
        }
    }
    changed_.notify_all();
}

}  // namespace isofs
