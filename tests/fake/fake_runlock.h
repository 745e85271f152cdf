#pragma once
#include <functional>
#include <string>
#include <vector>

namespace fake {

struct RunLockState {
    int held = 0;                   // takes not yet released (they nest)
    std::vector<std::wstring> log;  // "take", "release"
    std::function<void()> onTake;   // runs before each take, as another run would
    // Drive locks: the other runs' drives in the driver's table are held by
    // those runs, but for the ones whose run ended without unmounting.
    std::vector<wchar_t> endedRuns;
    std::vector<wchar_t> ownDrives;  // drive locks this run holds now
};
RunLockState& RunLocks();

}  // namespace fake
