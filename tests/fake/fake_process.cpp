/*
 * Simulates processes without starting any: a start takes the next index, and that index selects
 * its script, its captured output and its process id. Handles are numbers mapped back to the
 * index, so exit codes can be read through the start's own handle or one opened later by id. Most
 * calls are logged in order, and time moves only when the code under test sleeps.
 */
#include "tests/fake/fake_process.h"

#include "tests/fake/fake.h"

namespace fake {
ProcessState& Processes() {
    static ProcessState state;
    return state;
}
static Resetter resetProcesses([] { Processes() = ProcessState{}; });

ScriptedProcess& ProcessBeingStarted() {
    auto& state = Processes();
    // Makes room for the script at the index the current start will take. The reference lasts only
    // until processes grows again.
    if (state.processes.size() <= state.started) state.processes.resize(state.started + 1);
    return state.processes[state.started];
}

ScriptedOutput& OutputOfProcessBeingStarted() { return Processes().outputs[Processes().started]; }

namespace {
constexpr platform::ProcessId FirstPid = 100;
// Capture files: the start's index, twice, with the stream in the low bit.
constexpr platform::CaptureFileValue FirstCapture = 0x10000;

std::wstring Number(std::uint64_t value) { return std::to_wstring(value); }
}  // namespace
}  // namespace fake

namespace platform {

void CloseProcessHandle(ProcessHandleValue process) {
    auto& state = fake::Processes();
    state.log.push_back(L"close " + fake::Number(process));
    state.openHandles.erase(process);
}

void CloseCaptureFile(CaptureFileValue) {}

std::wstring ReadCaptureFile(CaptureFileValue file) {
    auto& state = fake::Processes();
    if (file < fake::FirstCapture) return {};
    // The third start has index 2 and gets 0x10004 for output and 0x10005 for errors. Both halve
    // back to 2, and the low bit picks the stream.
    const size_t index = (file - fake::FirstCapture) / 2;
    const auto found = state.outputs.find(index);
    if (found == state.outputs.end()) return {};
    return (file & 1) ? found->second.standardError : found->second.standardOutput;
}

StartedProcess StartProcess(const std::wstring& commandLine, int showWindow, bool captureOutput) {
    auto& state = fake::Processes();
    state.log.push_back(L"start " + commandLine + L" show " + std::to_wstring(showWindow));
    if (state.startError) {
        const AppError error = *state.startError;
        // Cleared before the throw, so only one start fails, and that start uses up no index.
        state.startError.reset();
        throw error;
    }
    // Must run before started is advanced, so that ProcessBeingStarted and
    // OutputOfProcessBeingStarted refer to this start. If it raises, the index stays free for the
    // next one.
    if (state.onStart) state.onStart(commandLine);
    const size_t index = state.started++;
    if (state.processes.size() <= index) state.processes.resize(index + 1);
    StartedProcess started;
    started.id = fake::FirstPid + static_cast<ProcessId>(index);
    const ProcessHandleValue handle = state.nextHandle++;
    state.openHandles[handle] = index;
    started.keepAlive.reset(handle);
    if (state.captured.size() <= index) state.captured.resize(index + 1);
    state.captured[index] = captureOutput;
    if (captureOutput) {
        started.standardOutput.reset(fake::FirstCapture + 2 * index);
        started.standardError.reset(fake::FirstCapture + 2 * index + 1);
    }
    return started;
}

ProcessHandleValue OpenProcessHandle(std::uint32_t access, bool inheritHandle, ProcessId id) {
    auto& state = fake::Processes();
    state.log.push_back(L"open " + fake::Number(access) + L" inherit " + fake::Number(inheritHandle) + L" pid " +
                        fake::Number(id));
    const size_t index = id - fake::FirstPid;
    // An id below FirstPid is turned away first, so the index worked out from it is never used.
    if (id < fake::FirstPid || index >= state.started || state.processes[index].openFails) return 0;
    const ProcessHandleValue handle = state.nextHandle++;
    state.openHandles[handle] = index;
    return handle;
}

bool GetProcessExitCode(ProcessHandleValue process, std::uint32_t& exitCode) {
    auto& state = fake::Processes();
    state.log.push_back(L"exit " + fake::Number(process));
    auto found = state.openHandles.find(process);
    if (found == state.openHandles.end()) return false;
    const auto& reads = state.processes[found->second].exitCodeReads;
    // Counted per process rather than per handle, so two handles to one process move through the
    // same script.
    size_t& done = state.readsDone[found->second];
    // Stays on the last entry once the script runs out: with reads 5 and 0, the third read gives 0
    // again. The script needs at least one entry, as size() - 1 would wrap around.
    const auto& read = reads[std::min(done, reads.size() - 1)];
    ++done;
    if (!read) return false;
    exitCode = *read;
    return true;
}

void SleepMilliseconds(std::uint32_t milliseconds) {
    auto& state = fake::Processes();
    state.log.push_back(L"sleep " + fake::Number(milliseconds));
    state.clock += milliseconds;
}

std::uint32_t TimerMilliseconds() {
    auto& state = fake::Processes();
    state.log.push_back(L"timer");
    return state.clock;
}

void ProcessWaitingMessages() {
    auto& state = fake::Processes();
    state.log.push_back(L"pump");
    if (state.onPump) {
        // Taken out of the state before it runs, so it runs once and may set a new onPump for the
        // next call.
        auto pump = std::move(state.onPump);
        state.onPump = nullptr;
        pump();
    }
}

}  // namespace platform
