#include "tests/fake/fake_process.h"

#include "tests/fake/fake.h"

namespace fake {
ProcessState& Processes() {
    static ProcessState state;
    return state;
}
static Resetter resetProcesses([] { Processes() = ProcessState{}; });

namespace {
constexpr platform::ProcessId FirstPid = 100;

std::wstring Number(std::uint64_t value) { return std::to_wstring(value); }
}  // namespace
}  // namespace fake

namespace platform {

void CloseProcessHandle(ProcessHandleValue process) {
    auto& state = fake::Processes();
    state.log.push_back(L"close " + fake::Number(process));
    state.openHandles.erase(process);
}

StartedProcess StartProcess(const std::wstring& commandLine, int showWindow) {
    auto& state = fake::Processes();
    state.log.push_back(L"start " + commandLine + L" show " + std::to_wstring(showWindow));
    if (state.startError) {
        const AppError error = *state.startError;
        state.startError.reset();
        throw error;
    }
    if (state.onStart) state.onStart(commandLine);
    const size_t index = state.started++;
    if (state.processes.size() <= index) state.processes.resize(index + 1);
    StartedProcess started;
    started.id = fake::FirstPid + static_cast<ProcessId>(index);
    const ProcessHandleValue handle = state.nextHandle++;
    state.openHandles[handle] = index;
    started.keepAlive.reset(handle);
    return started;
}

ProcessHandleValue OpenProcessHandle(std::uint32_t access, bool inheritHandle, ProcessId id) {
    auto& state = fake::Processes();
    state.log.push_back(L"open " + fake::Number(access) + L" inherit " + fake::Number(inheritHandle) + L" pid " +
                        fake::Number(id));
    const size_t index = id - fake::FirstPid;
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
    size_t& done = state.readsDone[found->second];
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
        auto pump = std::move(state.onPump);
        state.onPump = nullptr;
        pump();
    }
}

}  // namespace platform
