#pragma once
// Running a tool as a new process and waiting for it to end.
#include <cstdint>
#include <string>

namespace modShell {

constexpr int HiddenWindow = 0;                   // show-window value every tool runs with
constexpr std::int32_t ToolTimeout = 2000000000;  // milliseconds, about 23 days

// Runs command and waits, polling every 100 ms and keeping the window answering,
// until the process ends or timeout ms have passed. True when it was seen to end in
// time. errorText is written only when the wait does not end normally; a process
// that times out is left running.
bool ShellAndWait(const std::wstring& command, int windowStyle, std::wstring& errorText, std::int32_t timeout);

// What one run of a tool came to, for the callers that look at it.
struct ToolOutcome {
    bool endedInTime = false;     // ShellAndWait's result
    std::wstring errorText;       // set when the tool could not be started or watched, or timed out
    std::uint32_t exitCode = 0;   // the last code read; meaningful only when endedInTime
    std::wstring standardOutput;  // what the tool wrote, whole
    std::wstring standardError;
};

// ShellAndWait, with the tool's exit code and its output kept.
ToolOutcome RunToolAndWait(const std::wstring& command, int windowStyle, std::int32_t timeout);

}  // namespace modShell
