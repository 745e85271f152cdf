#include "tests/fake/fake_progress.h"

#include "tests/fake/fake.h"

namespace fake {
ProgressState& Progress() {
    static ProgressState state;
    return state;
}
static Resetter resetProgress([] { Progress() = ProgressState{}; });
}  // namespace fake

namespace platform {

// One tick before the task (the copy not begun), the test's own steps, the
// task, the test's steps after it, and one tick after it.
void RunOffWindowThread(const std::function<void()>& task, const std::function<void()>& tick, std::uint32_t) {
    auto& state = fake::Progress();
    ++state.offThreadRuns;
    if (tick) tick();
    if (state.duringTask) state.duringTask();
    task();
    if (state.afterTask) state.afterTask();
    if (tick) tick();
}

bool ShellShowsCopyProgress() { return fake::Progress().shellShowsProgress; }
bool HasDisplay() { return fake::Progress().hasDisplay; }

ProgressHandle OpenProgressWindow(WindowHandle owner, const std::wstring& caption, const std::wstring& what) {
    auto& windows = fake::Progress().windows;
    // The cancel choice is copied at opening, so cancelAtFirstTick must be set before the window
    // opens.
    windows.push_back({owner, caption, what, {}, fake::Progress().cancelAtFirstTick, false});
    // Handles count from 1: the first window gets 1 and is found at index 0.
    return windows.size();
}

void UpdateProgressWindow(ProgressHandle progress, int permille, const std::wstring& figures) {
    fake::Progress().windows.at(progress - 1).updates.push_back({permille, figures});
}

bool ProgressCancelled(ProgressHandle progress) { return fake::Progress().windows.at(progress - 1).cancelled; }

void CloseProgressWindow(ProgressHandle progress) { fake::Progress().windows.at(progress - 1).closed = true; }

}  // namespace platform
