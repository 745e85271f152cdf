#include "tests/fake/fake_runlock.h"

#include <algorithm>

#include "platform/runlock.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_mount.h"

namespace fake {
RunLockState& RunLocks() {
    static RunLockState state;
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
    auto& state = fake::RunLocks();
    if (lock >= DriveLockBase) {
        const wchar_t letter = static_cast<wchar_t>(lock - DriveLockBase);
        state.log.push_back(std::wstring(L"release drive ") + letter);
        state.ownDrives.erase(std::find(state.ownDrives.begin(), state.ownDrives.end(), letter));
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
