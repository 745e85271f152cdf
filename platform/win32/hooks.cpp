#include "platform/hooks.h"

#include <windows.h>

#include <array>
#include <cstddef>
#include <utility>

#include "platform/error.h"

namespace platform {

namespace {

// The system's hook procedure carries no context, so each installed hook takes
// one slot, and the slot's entry calls the procedure kept there. Hooks are
// installed and removed on the thread that runs the dialogs.
struct HookSlot {
    HookProcedure procedure = nullptr;
    HHOOK hook = nullptr;
};
constexpr std::size_t HookSlotCount = 8;
std::array<HookSlot, HookSlotCount> slots;

// The system calls these on the program's thread from inside the dialog's
// creation; no exception may unwind through its frames.
// As "SetWindowsHookEx" asks, the other hooks of the chain see every event
// too: a negative code is theirs alone, and our procedure's answer stands only
// where it stops the event (nonzero); else theirs does.
template <std::size_t Slot>
LRESULT CALLBACK HookEntry(int code, WPARAM wParam, LPARAM lParam) {
    // Read first: the procedure may remove its own hook.
    const HHOOK hook = slots[Slot].hook;
    const HookProcedure procedure = slots[Slot].procedure;
    if (code < 0 || !procedure) return ::CallNextHookEx(hook, code, wParam, lParam);
    LRESULT result = 0;
    RunReportingUncaughtErrors([&] { result = procedure(code, wParam, lParam); });
    const LRESULT next = ::CallNextHookEx(hook, code, wParam, lParam);
    return result != 0 ? result : next;
}

template <std::size_t... Slot>
constexpr std::array<HOOKPROC, HookSlotCount> MakeEntries(std::index_sequence<Slot...>) {
    return {HookEntry<Slot>...};
}
constexpr std::array<HOOKPROC, HookSlotCount> entries = MakeEntries(std::make_index_sequence<HookSlotCount>{});

}  // namespace

std::uint32_t CurrentThreadId() { return ::GetCurrentThreadId(); }

std::int32_t WindowLong(WindowHandle window, std::int32_t index) {
    return ::GetWindowLongA(reinterpret_cast<HWND>(window), index);
}

HookHandle InstallHook(std::int32_t hookType, HookProcedure procedure, ModuleInstance instance,
                       std::uint32_t threadId) {
    for (std::size_t n = 0; n < HookSlotCount; ++n) {
        HookSlot& slot = slots[n];
        if (slot.procedure) continue;
        slot.procedure = procedure;
        // A hook of a thread of this process, with its procedure in this
        // process's code, is installed with no module.
        const HINSTANCE module = threadId == ::GetCurrentThreadId() ? nullptr : reinterpret_cast<HINSTANCE>(instance);
        slot.hook = ::SetWindowsHookExA(hookType, entries[n], module, threadId);
        if (!slot.hook) slot = HookSlot{};
        return reinterpret_cast<HookHandle>(slot.hook);
    }
    return 0;
}

bool RemoveHook(HookHandle hook) {
    const HHOOK handle = reinterpret_cast<HHOOK>(hook);
    if (!::UnhookWindowsHookEx(handle)) return false;
    for (HookSlot& slot : slots) {
        if (slot.hook == handle) slot = HookSlot{};
    }
    return true;
}

}  // namespace platform
