/*
 * Stands in for the hook calls: installs and removals are recorded, and no real hook is set.
 * Window values come from a scripted table, with 0 for a pair that is not in it.
 */
#include "tests/fake/fake_hooks.h"

#include "tests/fake/fake.h"

namespace fake {
HookState& Hooks() {
    static HookState state;
    return state;
}
static Resetter resetHooks([] { Hooks() = HookState{}; });
}  // namespace fake

namespace platform {
std::uint32_t CurrentThreadId() { return fake::Hooks().threadId; }

std::int32_t WindowLong(WindowHandle window, std::int32_t index) {
    const auto& longs = fake::Hooks().windowLongs;
    const auto found = longs.find({window, index});
    return found == longs.end() ? 0 : found->second;
}

HookHandle InstallHook(std::int32_t hookType, HookProcedure procedure, ModuleInstance instance,
                       std::uint32_t threadId) {
    auto& hooks = fake::Hooks();
    const HookHandle handle = hooks.nextHandle++;
    hooks.installed.push_back({hookType, procedure, instance, threadId, handle});
    return handle;
}

bool RemoveHook(HookHandle hook) {
    // The entry in installed stays, so a test compares the two lists by handle.
    fake::Hooks().removed.push_back(hook);
    return true;
}
}  // namespace platform
