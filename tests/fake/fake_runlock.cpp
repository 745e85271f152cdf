#include "tests/fake/fake_runlock.h"

#include "platform/runlock.h"
#include "tests/fake/fake.h"

namespace fake {
RunLockState& RunLocks() {
    static RunLockState state;
    return state;
}
static Resetter resetRunLocks([] { RunLocks() = RunLockState{}; });
}  // namespace fake

namespace platform {

void ReleaseRunLock(RunLockValue) {
    auto& state = fake::RunLocks();
    state.log.push_back(L"release");
    --state.held;
}

RunLockValue TakeRunLock() {
    auto& state = fake::RunLocks();
    if (state.onTake) state.onTake();
    state.log.push_back(L"take");
    ++state.held;
    return static_cast<RunLockValue>(state.held);
}

}  // namespace platform
