#pragma once
// Thread hooks (SetWindowsHookExA, UnhookWindowsHookEx).
#include <cstdint>

#include "platform/window.h"

namespace platform {

using HookHandle = std::uintptr_t;  // 0 when the hook could not be installed
using ModuleInstance = std::uintptr_t;

constexpr std::int32_t WhCbt = 5;
constexpr std::int32_t HcbtActivate = 5;
constexpr std::int32_t GwlHInstance = -6;

// The program's hook procedure: the hook's code, wParam and lParam, and its result.
using HookProcedure = std::intptr_t (*)(std::int32_t code, std::uintptr_t wParam, std::intptr_t lParam);

std::uint32_t CurrentThreadId();
std::int32_t WindowLong(WindowHandle window, std::int32_t index);

// The hook runs procedure, then the next hook of the chain; what escapes the
// procedure goes to the report of an uncaught error. A hook of the calling
// thread is installed without instance, which only another thread's needs.
// Eight hooks can be installed at a time; a ninth gets 0.
HookHandle InstallHook(std::int32_t hookType, HookProcedure procedure, ModuleInstance instance, std::uint32_t threadId);
bool RemoveHook(HookHandle hook);

}  // namespace platform
