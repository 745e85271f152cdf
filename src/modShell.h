#pragma once
// Running a tool as a new process and waiting for it to end.
#include <cstdint>
#include <string>

namespace modShell {

constexpr int HiddenWindow = 0;                 // show-window value every tool runs with
constexpr std::int32_t ToolTimeout = 2000000000;  // milliseconds, about 23 days

// Runs command and waits, polling every 100 ms and keeping the window answering,
// until the process ends or timeout ms have passed. True when it was seen to end in
// time. errorText is written only when the wait does not end normally; a process
// that times out is left running.
bool ShellAndWait(const std::wstring& command, int windowStyle, std::wstring& errorText, std::int32_t timeout);

}  // namespace modShell
