#pragma once
// Starting a tool as a new process and watching it from the program's one thread.
#include <cstdint>
#include <string>

#include "platform/owned_handle.h"

namespace platform {

using ProcessId = std::uint32_t;
using ProcessHandleValue = std::uintptr_t;  // 0 = none

void CloseProcessHandle(ProcessHandleValue process);
using ProcessHandle = OwnedHandle<ProcessHandleValue, CloseProcessHandle>;

using CaptureFileValue = std::uintptr_t;  // 0 = none
void CloseCaptureFile(CaptureFileValue file);
using CaptureFile = OwnedHandle<CaptureFileValue, CloseCaptureFile>;

struct StartedProcess {
    ProcessId id = 0;
    // Keeps the process object alive until the caller has opened its own handle
    // by id; a tool that ends at once would otherwise vanish before the open.
    ProcessHandle keepAlive;
    // With captureOutput: temporary files that receive the process's standard
    // output and standard error (files, not pipes: a helper that a tool leaves
    // running in the background could keep a pipe open).
    CaptureFile standardOutput;
    CaptureFile standardError;
};

// Starts a command line (program path followed by its arguments) with the given
// show-window value; raises AppError with the system's description when it cannot.
StartedProcess StartProcess(const std::wstring& commandLine, int showWindow, bool captureOutput = false);

// Everything written to a capture file so far, as text (the tools write UTF-8).
std::wstring ReadCaptureFile(CaptureFileValue file);

// OpenProcess; 0 when the process cannot be opened.
ProcessHandleValue OpenProcessHandle(std::uint32_t access, bool inheritHandle, ProcessId id);

// GetExitCodeProcess; false when the code cannot be read.
bool GetProcessExitCode(ProcessHandleValue process, std::uint32_t& exitCode);

void SleepMilliseconds(std::uint32_t milliseconds);

// The system's millisecond timer (timeGetTime): 32 bits, wrapping.
std::uint32_t TimerMilliseconds();

// Dispatches the window messages that are waiting, then returns.
void ProcessWaitingMessages();

}  // namespace platform
