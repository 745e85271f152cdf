// Mounting next to other runs: the drives in the driver's table, whose they
// are, and the service that the last run out stops.
#include "src/modMain.h"

#include <cstdint>
#include <cwctype>
#include <vector>

#include "platform/fullpath.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/runlock.h"
#include "src/modShell.h"

namespace modMain {

namespace {

// The driver stops within tens of milliseconds: a fine poll, for 5 s at most.
constexpr int ReleaseWaitPolls = 500;
constexpr std::uint32_t ReleaseWaitPollMilliseconds = 10;

void WaitUntilDriverStopped() {
    for (int poll = 0; poll < ReleaseWaitPolls; ++poll) {
        const std::int32_t state = QueryDriverStatus();
        if (state != ServiceStopPending && state != ServiceRunning) return;
        platform::SleepMilliseconds(ReleaseWaitPollMilliseconds);
    }
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t n = 0; n < a.size(); ++n)
        if (std::towupper(static_cast<wint_t>(a[n])) != std::towupper(static_cast<wint_t>(b[n]))) return false;
    return true;
}

}  // namespace

void ReleaseLeftoverDriver() {
    EnsureDriverStopped();
    WaitUntilDriverStopped();
}

namespace {

// The drives of the tool's table lines ("E: C:\\images\\disc.iso").
std::vector<std::wstring> ListedDrives(const std::wstring& output) {
    std::vector<std::wstring> drives;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find(L'\n', start);
        if (end == std::wstring::npos) end = output.size();
        const std::wstring line = output.substr(start, end - start);
        if (line.size() >= 2 && line[1] == L':') drives.push_back(line.substr(0, 2));
        start = end + 1;
    }
    return drives;
}

}  // namespace

std::vector<std::wstring> DrivesInTable() {
    // The table lives in the running driver: a stopped or missing service has
    // none, and the tool's start and its wait are saved.
    const std::int32_t state = QueryDriverStatus();
    if (state == 0 || state == ServiceStopped) return {};
    const modShell::ToolOutcome listed = RunOurTool(FileDiskTool, ListCommand());
    // Unknown: taken as in use, so that no other run's mount loses its driver.
    if (!listed.endedInTime || listed.exitCode != 0) return {L"?:"};
    return ListedDrives(listed.standardOutput);
}

std::vector<std::wstring> UnmountDrive(const std::wstring& drive) {
    const modShell::ToolOutcome unmounted = RunOurTool(FileDiskTool, UnmountCommand(drive));
    // An unmount that went through printed what it left in the table.
    if (unmounted.endedInTime && unmounted.exitCode == 0) return ListedDrives(unmounted.standardOutput);
    return DrivesInTable();
}

namespace {

// The lock on the drive this program mounted, held until it is unmounted.
platform::RunLock OwnDriveLock;
std::wstring OwnDrive;

// A run that was killed left its drive mounted; nothing else would unmount it.
// Returns the drives in the table afterwards.
std::vector<std::wstring> UnmountDrivesOfEndedRuns() {
    const std::vector<std::wstring> drives = DrivesInTable();
    std::vector<std::wstring> left = drives;
    for (const std::wstring& drive : drives) {
        if (drive == L"?:" || (OwnDriveLock && drive == OwnDrive)) continue;
        const platform::RunLock ended(platform::TryTakeDriveLock(drive[0]));
        if (ended) left = UnmountDrive(drive);
    }
    return left;
}

}  // namespace

void HoldMountedDrive(const std::wstring& drive) {
    OwnDriveLock.reset(platform::TryTakeDriveLock(drive[0]));
    OwnDrive = drive;
}

void ReleaseMountedDrive() {
    OwnDriveLock.reset();
    OwnDrive.clear();
}

bool IsOurMount(const std::wstring& drive, const std::wstring& image) {
    if (!OwnDriveLock || !SamePath(OwnDrive, drive)) return false;
    const std::int32_t state = QueryDriverStatus();
    // The system's own attach (64-bit Windows) keeps no table.
    if (state == 0 || state == ServiceStopped) return true;
    const modShell::ToolOutcome listed = RunOurTool(FileDiskTool, ListCommand());
    if (!listed.endedInTime || listed.exitCode != 0) return false;
    const std::wstring expected = drive + L" " + platform::FullPathName(image);
    const std::wstring& output = listed.standardOutput;
    for (size_t start = 0; start < output.size();) {
        size_t end = output.find(L'\n', start);
        if (end == std::wstring::npos) end = output.size();
        std::wstring line = output.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        if (SamePath(line, expected)) return true;
        start = end + 1;
    }
    return false;
}

void ClearEndedRuns() {
    const platform::RunLock lock(platform::TakeRunLock());
    if (QueryDriverStatus() == 0) return;  // no service: nothing was left
    StopDriverIfLastOut(UnmountDrivesOfEndedRuns());
}

void PrepareDriverForMount() {
    WriteDriverFiles();
    if (UnmountDrivesOfEndedRuns().empty()) {
        ReleaseLeftoverDriver();
        // A service left by a run from another folder is made again from ours.
        const std::wstring loadedFrom = DriverBinaryPath();
        if (!loadedFrom.empty() && !SamePath(loadedFrom, ToolPath(FileDiskDriver))) EnsureDriverRemoved();
    }
    MakeToolReady(FileDiskDriver);
    EnsureDriverInstalled();
    EnsureDriverStarted();
}

void StopDriverIfLastOut(const std::vector<std::wstring>& drivesLeft) {
    if (!drivesLeft.empty()) return;
    // A run from another folder may have made the service; that run could not
    // delete the driver file while the driver was loaded, so the last one out does.
    const std::wstring loadedFrom = DriverBinaryPath();
    EnsureDriverStopped();
    WaitUntilDriverStopped();
    EnsureDriverRemoved();
    if (!loadedFrom.empty() && !SamePath(loadedFrom, ToolPath(FileDiskDriver)) && FileExists(loadedFrom) &&
        FileHoldsResource(loadedFrom, FileDiskDriver.resourceId))
        platform::RemoveFileUnlessInUse(loadedFrom);
}

void CleanUpAfterMount(const std::wstring& drive) {
    const platform::RunLock lock(platform::TakeRunLock());
    const std::vector<std::wstring> drivesLeft = UnmountDrive(drive);
    ReleaseMountedDrive();
    StopDriverIfLastOut(drivesLeft);
    DeleteToolUnlessInUse(FileDiskTool);
    DeleteToolUnlessInUse(FileDiskDriver);
}

}  // namespace modMain
