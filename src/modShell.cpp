/*
 * Starts a command as a new process and polls it until it ends or a time limit passes. Both public
 * functions share one internal routine, and the outcome pointer they hand it decides whether
 * output is captured and the exit code kept. Waiting window messages are handled between polls, so
 * the program's windows keep answering. A command that cannot be started comes back as false with
 * an error text.
 */
#include "src/modShell.h"

#include "platform/error.h"
#include "platform/process.h"

namespace modShell {

namespace {

constexpr std::uint32_t ProcessQueryInformation = 0x0400;
constexpr std::uint32_t StillActive = 259;
constexpr std::uint32_t PollMilliseconds = 100;

}  // namespace

namespace {

bool StartAndWait(const std::wstring& command, int windowStyle, std::wstring& errorText, std::int32_t timeout,
                  ToolOutcome* outcome) {
    platform::StartedProcess started;
    try {
        started = platform::StartProcess(command, windowStyle, outcome != nullptr);
    } catch (const AppError& error) {
        errorText = error.description;
        return false;
    }

    const platform::ProcessHandle process(platform::OpenProcessHandle(ProcessQueryInformation, false, started.id));
    // Released only once our own handle has been requested, so the process id cannot pass to
    // another process in between.
    started.keepAlive.reset();
    if (!process) {
        errorText =
            L"This program could not determine whether the process started."
            L"Please watch the program and check it completes.";
        return false;
    }

    bool endedInTime = true;
    const std::uint32_t startTime = platform::TimerMilliseconds();
    std::uint32_t exitCode = 0;
    do {
        platform::GetProcessExitCode(process.get(), exitCode);
        platform::ProcessWaitingMessages();
        platform::SleepMilliseconds(PollMilliseconds);
        // Unsigned subtraction is taken modulo 2^32, so a timer that wraps does not disturb the wait.
        const std::uint32_t elapsed = platform::TimerMilliseconds() - startTime;
        // Both sides are compared as 64-bit signed values, so a large elapsed time cannot turn
        // negative.
        if (static_cast<std::int64_t>(elapsed) > timeout) {
            errorText = L"The process has timed out.";
            // Any value other than StillActive ends the loop; the 0 says nothing about the
            // process, which goes on running.
            exitCode = 0;
            endedInTime = false;
        }
    } while (exitCode == StillActive);
    if (outcome) {
        outcome->exitCode = exitCode;
        // Read even after a timeout, so the text may then be only what was written so far.
        outcome->standardOutput = platform::ReadCaptureFile(started.standardOutput.get());
        outcome->standardError = platform::ReadCaptureFile(started.standardError.get());
    }
    return endedInTime;
}

}  // namespace

bool ShellAndWait(const std::wstring& command, int windowStyle, std::wstring& errorText, std::int32_t timeout) {
    return StartAndWait(command, windowStyle, errorText, timeout, nullptr);
}

ToolOutcome RunToolAndWait(const std::wstring& command, int windowStyle, std::int32_t timeout) {
    ToolOutcome outcome;
    outcome.endedInTime = StartAndWait(command, windowStyle, outcome.errorText, timeout, &outcome);
    return outcome;
}

}  // namespace modShell
