#pragma once
// Long steps that keep the windows alive: a task on a thread of its own while
// the window's thread goes on serving the windows, and a progress window.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/window.h"

namespace platform {

// Runs task on a thread of its own (initialised for COM like the program's
// thread). Meanwhile this thread serves the windows, and runs tick about every
// tickMilliseconds. Returns when task has ended; an error task raised is
// raised here then.
void RunOffWindowThread(const std::function<void()>& task, const std::function<void()>& tick,
                        std::uint32_t tickMilliseconds);

// Whether the shell's copy shows a progress dialog of its own: Wine's shows none.
bool ShellShowsCopyProgress();

// Whether windows can be seen: Wine without an X display runs on its null driver.
bool HasDisplay();

using ProgressHandle = std::uintptr_t;

// A window owned by owner and centred on it (on the screen when owner is hidden):
// a line saying what goes on, a bar, a line of figures and a Cancel button.
ProgressHandle OpenProgressWindow(WindowHandle owner, const std::wstring& caption, const std::wstring& what);
// permille: the bar's position, 0 to 1000.
void UpdateProgressWindow(ProgressHandle progress, int permille, const std::wstring& figures);
// Cancel pressed (or the window's close box) since the window opened.
bool ProgressCancelled(ProgressHandle progress);
void CloseProgressWindow(ProgressHandle progress);

}  // namespace platform
