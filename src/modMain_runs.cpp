// Mounting next to other runs: the drives in the driver's table, whose they
// are, and the service that the last run out stops.
#include "src/modMain.h"

#include <cstdint>
#include <cwctype>
#include <optional>
#include <vector>

#include "platform/fullpath.h"
#include "platform/files.h"
#include "platform/probe.h"
#include "platform/process.h"
#include "platform/runlock.h"
#include "platform/system.h"
#include "src/modShell.h"
#include "src/modTrace.h"

namespace modMain {

namespace {

// The driver stops within tens of milliseconds: a fine poll, for 5 s at most.
constexpr int ReleaseWaitPolls = 500;
constexpr std::uint32_t ReleaseWaitPollMilliseconds = 10;

bool StillStopping(std::int32_t state) { return state == ServiceStopPending || state == ServiceRunning; }

// After EnsureDriverStopped: its last refresh is the first look.
void WaitUntilDriverStopped() {
    if (!DriverInstalled || !StillStopping(DriverState)) return;
    for (int poll = 0; poll < ReleaseWaitPolls; ++poll) {
        platform::SleepMilliseconds(ReleaseWaitPollMilliseconds);
        if (!StillStopping(QueryDriverStatus())) return;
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

// The tool's lines ("E: <what it found behind the letter>"), without the line ends.
std::vector<std::wstring> ListedLines(const std::wstring& output) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find(L'\n', start);
        if (end == std::wstring::npos) end = output.size();
        std::wstring line = output.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        if (line.size() >= 2 && line[1] == L':') lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The drives of the tool's table lines ("E: C:\\images\\disc.iso").
std::vector<std::wstring> ListedDrives(const std::wstring& output) {
    std::vector<std::wstring> drives;
    for (const std::wstring& line : ListedLines(output)) drives.push_back(line.substr(0, 2));
    return drives;
}

// nullopt when the tool could not tell.
std::optional<std::vector<std::wstring>> ToolListing() {
    const modShell::ToolOutcome listed = RunOurTool(FileDiskTool, ListCommand());
    if (!listed.endedInTime || listed.exitCode != 0) return std::nullopt;
    return ListedLines(listed.standardOutput);
}

// A mount that went through prints the table after it, which saves a /list
// (a tool run, 0.1-0.2 s); a mount's output without table lines (its look at
// the table failed) leaves the question to /list.
std::optional<std::vector<std::wstring>> TableAfterMount(const std::wstring* mountOutput) {
    if (mountOutput) {
        std::vector<std::wstring> lines = ListedLines(*mountOutput);
        if (!lines.empty()) return lines;
    }
    return ToolListing();
}

std::wstring RecordsFolder() { return platform::SharedDataFolder() + L"\\kavrolt"; }

std::optional<std::wstring> RecordOf(const std::wstring& drive) {
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        bytes = platform::ReadWholeFile(DriveRecordPath(drive));
    } catch (const AppError&) {
        return std::nullopt;  // no shared data folder: no record
    }
    if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
    std::wstring line;
    for (size_t n = 0; n < bytes->size(); n += 2) line += static_cast<wchar_t>((*bytes)[n] | ((*bytes)[n + 1] << 8));
    return line;
}

std::vector<std::wstring> RecordedDrives() {
    std::vector<std::wstring> drives;
    for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) {
        const std::wstring drive{letter, L':'};
        if (RecordOf(drive)) drives.push_back(drive);
    }
    return drives;
}

bool Contains(const std::vector<std::wstring>& lines, const std::wstring& line) {
    for (const std::wstring& listed : lines)
        if (SamePath(listed, line)) return true;
    return false;
}

// The recorded drives that the tool lists as recorded: still ours.
std::vector<std::wstring> RecordedDrivesListed() {
    const std::vector<std::wstring> recorded = RecordedDrives();
    if (recorded.empty()) return {};
    const std::optional<std::vector<std::wstring>> listed = ToolListing();
    if (!listed) return {L"?:"};
    std::vector<std::wstring> drives;
    for (const std::wstring& drive : recorded) {
        const std::optional<std::wstring> record = RecordOf(drive);
        if (record && Contains(*listed, *record)) drives.push_back(drive);
    }
    return drives;
}

}  // namespace

std::wstring DriveRecordPath(const std::wstring& drive) {
    return RecordsFolder() + L"\\drive-" + drive.substr(0, 1) + L".txt";
}

bool RecordMountedDrive(const std::wstring& drive, const std::wstring* mountOutput) {
    if (!platform::SystemIs64Bit()) return false;
    const std::optional<std::vector<std::wstring>> listed = TableAfterMount(mountOutput);
    if (!listed) return false;
    for (const std::wstring& line : *listed) {
        if (!SamePath(line.substr(0, 2), drive)) continue;
        std::vector<std::uint8_t> bytes;
        for (const wchar_t c : line) {
            bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>((c >> 8) & 0xFF));
        }
        // Without its record the drive is only lost to a clean-up after a kill:
        // no reason to stop the run.
        try {
            if (!platform::IsExistingFolder(RecordsFolder())) platform::MakeFolder(RecordsFolder());
            platform::WriteWholeFile(DriveRecordPath(drive), bytes);
        } catch (const AppError&) {
        }
        return true;
    }
    return false;
}

void ForgetMountedDrive(const std::wstring& drive) {
    if (!platform::SystemIs64Bit() || drive.size() < 2) return;
    try {
        if (RecordOf(drive)) platform::RemoveFileUnlessInUse(DriveRecordPath(drive));
        if (RecordedDrives().empty() && platform::IsExistingFolder(RecordsFolder()))
            platform::RemoveEmptyFolder(RecordsFolder());
    } catch (const AppError&) {
        // A record left behind only makes the next run look at the drive again.
    }
}

std::vector<std::wstring> DrivesInTable(std::int32_t* stateSeen) {
    if (platform::SystemIs64Bit()) return RecordedDrivesListed();
    // The table lives in the running driver: a stopped or missing service has
    // none, and the tool's start and its wait are saved.
    const std::int32_t state = QueryDriverStatus();
    if (stateSeen) *stateSeen = state;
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
// 64-bit Windows: the tool listed OwnDrive, right after its mount, as an image attached by us.
bool OwnDriveListed = false;

// 64-bit Windows: a recorded drive whose run has ended is unmounted when the
// tool still lists it as recorded; its record goes either way.
void UnmountRecordedDrivesOfEndedRuns() {
    const std::vector<std::wstring> recorded = RecordedDrives();
    if (recorded.empty()) return;
    const std::optional<std::vector<std::wstring>> listed = ToolListing();
    if (!listed) return;
    for (const std::wstring& drive : recorded) {
        if (OwnDriveLock && SamePath(drive, OwnDrive)) continue;
        const platform::RunLock ended(platform::TryTakeDriveLock(drive[0]));
        if (!ended) continue;
        const std::optional<std::wstring> record = RecordOf(drive);
        if (record && Contains(*listed, *record)) UnmountDrive(drive);
        ForgetMountedDrive(drive);
    }
}

// A run that was killed left its drive mounted; nothing else would unmount it.
// Returns the drives in the table afterwards.
std::vector<std::wstring> UnmountDrivesOfEndedRuns(std::int32_t* stateSeen = nullptr) {
    if (platform::SystemIs64Bit()) {
        UnmountRecordedDrivesOfEndedRuns();
        return {};
    }
    const std::vector<std::wstring> drives = DrivesInTable(stateSeen);
    std::vector<std::wstring> left = drives;
    for (const std::wstring& drive : drives) {
        if (drive == L"?:" || (OwnDriveLock && drive == OwnDrive)) continue;
        const platform::RunLock ended(platform::TryTakeDriveLock(drive[0]));
        if (ended) left = UnmountDrive(drive);
    }
    return left;
}

}  // namespace

void HoldMountedDrive(const std::wstring& drive, const std::wstring* mountOutput) {
    OwnDriveLock.reset(platform::TryTakeDriveLock(drive[0]));
    OwnDrive = drive;
    OwnDriveListed = OwnDriveLock && RecordMountedDrive(drive, mountOutput);
}

void ReleaseMountedDrive() {
    if (OwnDriveLock) ForgetMountedDrive(OwnDrive);
    OwnDriveLock.reset();
    OwnDrive.clear();
    OwnDriveListed = false;
}

bool IsOurMount(const std::wstring& drive, const std::wstring& image, const std::wstring* mountOutput) {
    if (!OwnDriveLock || !SamePath(OwnDrive, drive)) return false;
    if (platform::SystemIs64Bit()) return OwnDriveListed;
    const std::int32_t state = QueryDriverStatus();
    // Windows' own attach, which the tool takes where the driver is not running, keeps no table.
    if (state == 0 || state == ServiceStopped) return true;
    const std::optional<std::vector<std::wstring>> listed = TableAfterMount(mountOutput);
    return listed && Contains(*listed, drive + L" " + platform::FullPathName(image));
}

void ClearEndedRuns() {
    const platform::RunLock lock(platform::TakeRunLock());
    if (platform::SystemIs64Bit()) {
        UnmountDrivesOfEndedRuns();
        return;
    }
    if (QueryDriverStatus() == 0) return;  // no service: nothing was left
    StopDriverIfLastOut(UnmountDrivesOfEndedRuns());
}

namespace {

// A copy of our driver at path, written again when it is not ours.
void MakeDriverCopyReady(const std::wstring& path) {
    if (FileHoldsResource(path, FileDiskDriver.resourceId)) return;
    if (FileExists(path) && !platform::RemoveFileUnlessInUse(path)) return;
    GenFileFromRes(FileDiskDriver.resourceId, L"CUSTOM", FileDiskDriver.extension, L"", L"temp", path);
}

}  // namespace

std::wstring PrepareDriverForMount() {
    // Checked first, so that a refusal leaves nothing written.
    if (!platform::RunningAsAdministrator()) return AdministratorMessage;
    {
        const modTrace::Step step("tool files");
        WriteDriverFiles();
    }
    const modTrace::Step step("service");
    if (platform::SystemIs64Bit()) {
        UnmountDrivesOfEndedRuns();
        return {};
    }
    const std::wstring servicePath = DriverServicePath();
    const platform::ScHandle connection(HoldManagerConnection());
    // The state as the look at the table found it: no service (0) has
    // nothing to release, a stopped one no driver loaded.
    std::int32_t state = 0;
    if (UnmountDrivesOfEndedRuns(&state).empty() && state != 0) {
        if (state != ServiceStopped) ReleaseLeftoverDriver();
        // A service left by a run from another folder is made again from ours.
        const std::wstring loadedFrom = DriverBinaryPath();
        if (!loadedFrom.empty() && !SamePath(loadedFrom, servicePath)) EnsureDriverRemoved();
    }
    MakeToolReady(FileDiskDriver);
    if (!SamePath(servicePath, ToolPath(FileDiskDriver))) MakeDriverCopyReady(servicePath);
    const std::int32_t code = InstallAndStartDriver();
    return code == 0 ? std::wstring() : DriverServiceMessage(code);
}

void StopDriverIfLastOut(const std::vector<std::wstring>& drivesLeft) {
    if (platform::SystemIs64Bit() || !drivesLeft.empty()) return;
    // A run from another folder may have made the service; that run could not
    // delete the driver file while the driver was loaded, so the last one out does.
    const platform::ScHandle connection(HoldManagerConnection());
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
    UnmountImage(drive);
    DeleteToolUnlessInUse(FileDiskTool);
    DeleteToolUnlessInUse(FileDiskDriver);
}

}  // namespace modMain
