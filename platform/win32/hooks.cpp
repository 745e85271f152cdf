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
template <std::size_t Slot>
LRESULT CALLBACK HookEntry(int code, WPARAM wParam, LPARAM lParam) {
    const HookProcedure procedure = slots[Slot].procedure;
    LRESULT result = 0;
    if (procedure) RunReportingUncaughtErrors([&] { result = procedure(code, wParam, lParam); });
    return result;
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
        slot.hook = ::SetWindowsHookExA(hookType, entries[n], reinterpret_cast<HINSTANCE>(instance), threadId);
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
