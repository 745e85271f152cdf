/*
 * Holds the answers that the fake hook calls give and a record of what they were asked. Each
 * installed hook keeps its procedure, so a test can call it directly.
 */
#pragma once
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/hooks.h"

namespace fake {

struct InstalledHook {
    std::int32_t hookType;
    platform::HookProcedure procedure;
    platform::ModuleInstance instance;
    std::uint32_t threadId;
    platform::HookHandle handle;
};

struct HookState {
    std::uint32_t threadId = 0x0140;
    std::map<std::pair<platform::WindowHandle, std::int32_t>, std::int32_t> windowLongs;
    std::vector<InstalledHook> installed;
    std::vector<platform::HookHandle> removed;
    platform::HookHandle nextHandle = 0x7000;
};
HookState& Hooks();

}  // namespace fake
