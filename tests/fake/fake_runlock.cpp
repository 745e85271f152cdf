#include "tests/fake/fake_runlock.h"

#include <algorithm>

#include "platform/runlock.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_mount.h"

namespace fake {
namespace {
// A lock still held when the test program ends is released after the state
// is gone: it then releases nothing.
bool stateGone = false;
struct GoneAtExit {
    ~GoneAtExit() { stateGone = true; }
};
}  // namespace

RunLockState& RunLocks() {
    static RunLockState state;
    static GoneAtExit sentinel;
    return state;
}
static Resetter resetRunLocks([] { RunLocks() = RunLockState{}; });
}  // namespace fake

namespace platform {

namespace {
constexpr RunLockValue DriveLockBase = 0x10000;

template <typename T>
bool Holds(const std::vector<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}
}  // namespace

void ReleaseRunLock(RunLockValue lock) {
    if (fake::stateGone) return;
    auto& state = fake::RunLocks();
    if (lock >= DriveLockBase) {
        // One taken in an earlier test is not in this test's state.
        const wchar_t letter = static_cast<wchar_t>(lock - DriveLockBase);
        const auto held = std::find(state.ownDrives.begin(), state.ownDrives.end(), letter);
        if (held == state.ownDrives.end()) return;
        state.log.push_back(std::wstring(L"release drive ") + letter);
        state.ownDrives.erase(held);
        return;
    }
    state.log.push_back(L"release");
    --state.held;
}

RunLockValue TryTakeDriveLock(wchar_t letter) {
    auto& state = fake::RunLocks();
    const std::wstring drive = std::wstring(1, letter) + L":";
    const bool liveRun = Holds(fake::Tools().otherMounts, drive) && !Holds(state.endedRuns, letter);
    if (liveRun || Holds(state.ownDrives, letter)) return 0;
    state.log.push_back(std::wstring(L"take drive ") + letter);
    state.ownDrives.push_back(letter);
    return DriveLockBase + letter;
}

RunLockValue TakeRunLock() {
    auto& state = fake::RunLocks();
    if (state.onTake) state.onTake();
    state.log.push_back(L"take");
    ++state.held;
    return static_cast<RunLockValue>(state.held);
}

}  // namespace platform
