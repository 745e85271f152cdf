#include "platform/hooks.h"

#include <windows.h>

#include <exception>
#include <new>

#include "src/AppError.h"
#include "src/modBrowse4Files.h"
#include "src/modMain.h"

namespace platform {

namespace {

// The system calls these on the program's thread from inside the dialog's
// creation; no exception may unwind through its frames.
template <std::intptr_t (*Procedure)(std::int32_t, std::uintptr_t, std::intptr_t)>
LRESULT CALLBACK HookEntry(int code, WPARAM wParam, LPARAM lParam) {
    try {
        return Procedure(code, wParam, lParam);
    } catch (const AppError& error) {
        modMain::ReportUncaughtError(error);
    } catch (const std::bad_alloc&) {
        modMain::ReportUncaughtError(AppError{7, L"Out of memory"});
    } catch (...) {
        modMain::ReportUncaughtError(AppError{51, L"Internal error"});
    }
}

HOOKPROC EntryFor(HookProcedure procedure) {
    switch (procedure) {
        case HookProcedure::CenterOnScreenHook: return HookEntry<modBrowse4Files::CenterOnScreenHook>;
        case HookProcedure::CenterOnOwnerHook: break;
    }
    return HookEntry<modBrowse4Files::CenterOnOwnerHook>;
}

}  // namespace

std::uint32_t CurrentThreadId() { return ::GetCurrentThreadId(); }

std::int32_t WindowLong(WindowHandle window, std::int32_t index) {
    return ::GetWindowLongA(reinterpret_cast<HWND>(window), index);
}

HookHandle InstallHook(std::int32_t hookType, HookProcedure procedure, ModuleInstance instance, std::uint32_t threadId) {
    return reinterpret_cast<HookHandle>(
        ::SetWindowsHookExA(hookType, EntryFor(procedure), reinterpret_cast<HINSTANCE>(instance), threadId));
}

bool RemoveHook(HookHandle hook) { return ::UnhookWindowsHookEx(reinterpret_cast<HHOOK>(hook)) != FALSE; }

}  // namespace platform
