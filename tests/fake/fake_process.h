#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/process.h"

namespace fake {

struct ScriptedProcess {
    // What each read of the exit code yields, in order; the last one repeats.
    // nullopt = the read fails.
    std::vector<std::optional<std::uint32_t>> exitCodeReads{0u};
    bool openFails = false;
};

// What a start with captured output finds written.
struct ScriptedOutput {
    std::wstring standardOutput;
    std::wstring standardError;
};

struct ProcessState {
    // Every platform call in order, e.g. "start <cmd> show 0", "open 1024 inherit 0 pid 7",
    // "exit 8", "pump", "sleep 100", "timer", "close 8".
    std::vector<std::wstring> log;
    std::optional<AppError> startError;      // the next start fails with it
    std::vector<ScriptedProcess> processes;  // the n-th start runs processes[n] (default: ends at once)
    std::uint32_t clock = 1000;              // timer reading; each sleep advances it
    std::function<void()> onPump;            // runs inside ProcessWaitingMessages
    // Runs for every start that is not scripted to fail; may raise to make the start fail.
    std::function<void(const std::wstring& commandLine)> onStart;

    // handle -> index into processes, for the handles now open
    std::map<platform::ProcessHandleValue, size_t> openHandles;
    size_t started = 0;
    platform::ProcessHandleValue nextHandle = 8;
    std::map<size_t, size_t> readsDone;
    std::vector<bool> captured;                // per start: whether its output was captured
    std::map<size_t, ScriptedOutput> outputs;  // by start index
};
ProcessState& Processes();

// The script of the start that is under way (for onStart), made when missing.
ScriptedProcess& ProcessBeingStarted();
ScriptedOutput& OutputOfProcessBeingStarted();

}  // namespace fake
