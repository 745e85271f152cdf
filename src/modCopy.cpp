/*
 * Hands a tree to the shell's copy operation off the window's thread and measures progress from
 * outside, by listing the destination. A periodic tick turns the bytes that have arrived into a
 * rate, a time left and a permille for the progress window. The tick touches the drive's listing
 * only after the task has raised an atomic flag. Three file-level flags carry the running,
 * stop-asked and stopped states between a copy and its callers.
 */
#include "src/modCopy.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <cwctype>
#include <map>
#include <optional>
#include <vector>

#include "platform/error.h"
#include "platform/progress.h"
#include "platform/shellcopy.h"
#include "platform/tree.h"
#include "src/ProgramTitle.h"
#include "src/modTrace.h"

namespace modCopy {

using modVerify::Folded;
using modVerify::Joined;

std::int32_t CopyTree(platform::WindowHandle owner, const std::wstring& source, const std::wstring& destination) {
    platform::ShellFileOperationRecord record;
    record.hwnd = owner;
    record.wFunc = platform::FO_COPY_OPERATION;
    // The shell reads both fields as lists of names, each ended by a NUL and the list by one more,
    // so the NULs have to be part of the string.
    record.pFrom = source + std::wstring(2, L'\0');
    record.pTo = destination + std::wstring(2, L'\0');
    // Without confirmation the shell answers its own questions with yes, so a file of the same
    // name in the destination is overwritten unasked.
    record.fFlags = platform::FOF_NOCONFIRMATION_FLAG | platform::FOF_ALLOWUNDO_FLAG;
    record.fAnyOperationsAborted = false;
    record.hNameMappings = 0;
    record.hasProgressTitle = false;
    return platform::ShellFileOperation(record);
}

namespace {

constexpr std::uint32_t TickMilliseconds = 500;
constexpr double RateWindowSeconds = 5.0;

bool copyRunning = false;
bool stopAsked = false;
bool lastStopped = false;

std::wstring HumanTime(double seconds) {
    // Rounds to the nearest second: 59.6 becomes 1:00, and 3725 becomes 1:02:05. A negative value
    // must not come in, as its cast to unsigned is undefined.
    const auto whole = static_cast<std::uint64_t>(seconds + 0.5);
    wchar_t text[32];
    if (whole >= 3600)
        std::swprintf(text, 32, L"%llu:%02llu:%02llu", static_cast<unsigned long long>(whole / 3600),
                      static_cast<unsigned long long>(whole % 3600 / 60), static_cast<unsigned long long>(whole % 60));
    else
        std::swprintf(text, 32, L"%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                      static_cast<unsigned long long>(whole % 60));
    return text;
}

// What of the tree has arrived in the destination: each folder of the tree that
// still waits for something is listed once a count, not every file looked up.
class Arrivals {
public:
    Arrivals(const modVerify::DriveTree& tree, std::wstring destination) : destination_(std::move(destination)) {
        for (const modVerify::DriveTree::Item& item : tree.items) {
            if (item.folder) continue;
            // For sources\boot.wim the key is sources and the name boot.wim; a path without a
            // backslash goes under the empty key, the tree's root.
            const size_t slash = item.path.find_last_of(L'\\');
            const std::wstring folder = slash == std::wstring::npos ? L"" : item.path.substr(0, slash);
            pending_[folder].push_back({item.path.substr(slash == std::wstring::npos ? 0 : slash + 1), item.size});
            ++filesTotal;
            bytesTotal += item.size;
        }
    }

    // filesDone and bytesDone carry over from call to call, because a counted file leaves
    // pending_. partial starts from zero each time, since its files are still waiting and would be
    // added twice.
    void Count() {
        partial = 0;
        for (auto folder = pending_.begin(); folder != pending_.end();) {
            std::map<std::wstring, std::uint64_t> found;
            try {
                for (const platform::TreeEntry& entry :
                     platform::ListFolderEntries(Joined(destination_, folder->first)))
                    if (!entry.folder) found[Folded(entry.name)] = entry.size;
            } catch (const AppError&) {
                ++folder;  // not made yet
                continue;
            }
            std::vector<File>& files = folder->second;
            for (auto file = files.begin(); file != files.end();) {
                const auto there = found.find(Folded(file->name));
                if (there != found.end() && there->second == file->size) {
                    ++filesDone;
                    bytesDone += file->size;
                    file = files.erase(file);
                    continue;
                }
                // A shorter file counts as still growing: 300 bytes found of 700 add 300 to
                // partial. A longer one adds nothing and stays pending.
                if (there != found.end() && there->second < file->size) partial += there->second;
                ++file;
            }
            // A finished folder is dropped and not listed again; erase gives the next position,
            // which is why the loop header has no increment.
            folder = files.empty() ? pending_.erase(folder) : std::next(folder);
        }
    }

    std::uint64_t filesTotal = 0, bytesTotal = 0, filesDone = 0, bytesDone = 0, partial = 0;

private:
    struct File {
        std::wstring name;
        std::uint64_t size;
    };
    std::wstring destination_;
    std::map<std::wstring, std::vector<File>> pending_;
};

}  // namespace

std::wstring ProgressFigures(std::uint64_t filesDone, std::uint64_t filesTotal, std::uint64_t bytesDone,
                             std::uint64_t bytesTotal, double rate) {
    using modVerify::CountText;
    using modVerify::SizeText;
    std::wstring text = CountText(filesDone) + L" of " + CountText(filesTotal) + L" files, " + SizeText(bytesDone) +
                        L" of " + SizeText(bytesTotal);
    if (rate > 0) {
        // The comparison keeps the unsigned subtraction from wrapping. 100,000,000 bytes left at
        // 12,500,000 a second give 8 seconds, shown as 0:08.
        const double left = bytesTotal > bytesDone ? static_cast<double>(bytesTotal - bytesDone) / rate : 0.0;
        text += L", " + SizeText(static_cast<std::uint64_t>(rate + 0.5)) + L"/s, " + HumanTime(left) + L" left";
    }
    return text;
}

bool CopyRunning() { return copyRunning; }

// Only raises the flag; a later tick of the running copy acts on it.
void StopCopy() { stopAsked = true; }

bool CopyStopped() { return lastStopped; }

modVerify::CopyCheck CopyDriveShowingProgress(platform::WindowHandle owner, const std::wstring& drive,
                                              const std::wstring& destination, const std::function<void()>& stop) {
    using Clock = std::chrono::steady_clock;
    modVerify::CopyCheck check;
    // The store comes after check.image is filled, so a tick that sees true also sees the whole
    // listing. Afterwards the task writes only shellResult, which no tick reads.
    std::atomic<bool> listed{false};
    const auto task = [&] {
        check = modVerify::BeforeCopy(drive, destination);
        listed = true;
        if (!check.image.items.empty() || !check.image.unlisted.empty()) {
            const modTrace::Step step("copy");
            check.shellResult = CopyTree(owner, drive + L"\\*.*", destination);
        }
    };

    platform::ProgressHandle progress = 0;
    if (!platform::ShellShowsCopyProgress() && platform::HasDisplay()) {
        const modTrace::Step step("progress window");
        progress = platform::OpenProgressWindow(owner, ProgramTitle, L"Copying " + drive + L" into " + destination);
    }
    std::optional<Arrivals> arrivals;
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples;
    bool stopped = false;
    const auto tick = [&] {
        // stopped is set before stop is called, so the callback runs once at most, however many
        // ticks follow until the shell returns.
        if (!stopped && (stopAsked || (progress && platform::ProgressCancelled(progress)))) {
            stopped = true;
            lastStopped = true;
            if (progress) platform::UpdateProgressWindow(progress, 0, L"Stopping the copy");
            if (stop) stop();
            return;
        }
        if (!progress || stopped || !listed) return;
        if (!arrivals) arrivals.emplace(check.image, destination);
        arrivals->Count();
        const std::uint64_t done = arrivals->bytesDone + arrivals->partial;
        const Clock::time_point now = Clock::now();
        samples.push_back({now, done});
        // The oldest sample kept is the last one before the window, so that a
        // pause of the ticks (a modal loop that serves no timer) still leaves a rate.
        while (samples.size() > 2 && std::chrono::duration<double>(now - samples[1].first).count() > RateWindowSeconds)
            samples.pop_front();
        // With ticks at exact half seconds, the one at 6.0 s drops the sample of 0.0 and keeps
        // that of 0.5, a span of 5.5 s.
        const double span = std::chrono::duration<double>(now - samples.front().first).count();
        // The first sample has a span of zero; below half a second the rate stays 0, and the
        // figures leave out rate and time left.
        const double rate = span >= 0.5 ? static_cast<double>(done - samples.front().second) / span : 0.0;
        const std::uint64_t total = arrivals->bytesTotal;
        // 45 MB of 120 MB give 375. A tree of empty files has no bytes to divide by, so its files
        // are counted instead.
        const int permille =
            total ? static_cast<int>(done * 1000 / total)
                  : static_cast<int>(arrivals->filesTotal ? arrivals->filesDone * 1000 / arrivals->filesTotal : 0);
        platform::UpdateProgressWindow(progress, permille,
                                       ProgressFigures(arrivals->filesDone, arrivals->filesTotal, done, total, rate));
    };

    copyRunning = true;
    // Cleared before the first tick, or a stop asked for after the previous copy would end this
    // one.
    stopAsked = false;
    lastStopped = false;
    try {
        platform::RunOffWindowThread(task, tick, TickMilliseconds);
    } catch (...) {
        // Without this, CopyRunning would go on returning true after a failed copy.
        copyRunning = false;
        if (progress) platform::CloseProgressWindow(progress);
        throw;
    }
    copyRunning = false;
    // A stop asked for at the very end still leaves the drive to the caller's unmount.
    if (progress) platform::CloseProgressWindow(progress);
    return check;
}

}  // namespace modCopy
