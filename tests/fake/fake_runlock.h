#pragma once
#include <functional>
#include <string>
#include <vector>

namespace fake {

struct RunLockState {
    int held = 0;                   // takes not yet released (they nest)
    std::vector<std::wstring> log;  // "take", "release"
    std::function<void()> onTake;   // runs before each take, as another run would
};
RunLockState& RunLocks();

}  // namespace fake
