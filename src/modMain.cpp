#include "src/modMain.h"

#include <array>
#include <cwctype>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/app.h"
#include "platform/files.h"
#include "platform/fullpath.h"
#include "platform/msgbox.h"
#include "platform/probe.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/runlock.h"
#include "platform/scm.h"
#include "platform/wmi.h"
#include "src/ExitCodes.h"
#include "src/ProgramTitle.h"
#include "src/modCopy.h"
#include "src/modHelp.h"
#include "src/modShell.h"
#include "src/modStrings.h"
#include "src/modVerify.h"
#include "ui/frmMain.h"

namespace modMain {

namespace {

using Arguments = std::array<std::wstring, 4>;

Arguments TakeArguments() {
    Arguments arguments;
    for (std::int16_t n = 1; n <= 4; ++n) {
        arguments[static_cast<size_t>(n - 1)] = modStrings::GetToken(platform::CommandLineText(), n, L" ", L"\"");
    }
    return arguments;
}

}  // namespace

void Main() {
    modStrings::GetToken(L"", 0, L"", L"");
    const Arguments arguments = TakeArguments();

    if (platform::CommandLineText().empty()) {
        frmMain::Show();
        return;
    }
    if (arguments[0] == L"/?") {
        modHelp::ShowUsage();
        platform::EndProgram(ExitOk);
    }
    CheckArguments(arguments);
    RunUnattended(arguments[3]);
}

namespace {
std::function<void()> CleanUpOnError;
}  // namespace

void SetCleanUpAfterMount(std::function<void()> cleanUp) { CleanUpOnError = std::move(cleanUp); }

void ReportUncaughtError(const AppError& error) {
    // An image mounted at this point would otherwise stay mounted, its letter
    // taken and the service running. Taken out first: a failure inside the
    // clean-up must not start it again.
    if (const std::function<void()> cleanUp = std::exchange(CleanUpOnError, nullptr)) {
        try {
            cleanUp();
        } catch (const AppError&) {
        }
    }
    platform::ShowMessageBox(L"Run-time error '" + std::to_wstring(error.number) + L"':\r\n\r\n" + error.description,
                             ProgramTitle, platform::MsgButtons::Ok, platform::MsgIcon::Error);
    platform::EndProgram(ExitUncaughtError);
}

// ---- Unattended run ----

namespace {

// Held from the drive check until the image is mounted: another run must not
// choose the same free letter meanwhile.
platform::RunLock MountLock;

bool IsFullPath(const std::wstring& path) {
    const bool driveAndRoot = path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
    const bool network = path.compare(0, 2, L"\\\\") == 0;
    return driveAndRoot || network;
}

// The run changes the current folder to the destination before it copies into
// it, so a relative destination is resolved once, against the folder current
// at the start, where the checks found or made it.
std::wstring ResolvedDestination() {
    return IsFullPath(DestinationFolder) ? DestinationFolder : platform::FullPathName(DestinationFolder);
}

constexpr std::int32_t ServiceStoppedState = 1;
constexpr std::int32_t ServiceStopPending = 3;
constexpr std::int32_t ServiceRunningState = 4;
// The driver stops within tens of milliseconds: a fine poll, for 5 s at most.
constexpr int ReleaseWaitPolls = 500;
constexpr std::uint32_t ReleaseWaitPollMilliseconds = 10;

void WaitUntilDriverStopped() {
    for (int poll = 0; poll < ReleaseWaitPolls; ++poll) {
        const std::int32_t state = QueryDriverStatus();
        if (state != ServiceStopPending && state != ServiceRunningState) return;
        platform::SleepMilliseconds(ReleaseWaitPollMilliseconds);
    }
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t n = 0; n < a.size(); ++n)
        if (std::towupper(static_cast<wint_t>(a[n])) != std::towupper(static_cast<wint_t>(b[n]))) return false;
    return true;
}

std::wstring FirstLine(const std::wstring& text) {
    const size_t end = text.find_first_of(L"\r\n");
    return text.substr(0, end);
}

// The control tool's one line, without its "filedisk: ".
std::wstring ToolReason(const modShell::ToolOutcome& outcome) {
    std::wstring line = FirstLine(outcome.standardError);
    const std::wstring prefix = L"filedisk: ";
    if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
    return line.empty() ? L"the control tool refused it" : line;
}

void ShowRunMessage(const std::wstring& text) {
    platform::ShowMessageBox(text, ProgramTitle, platform::MsgButtons::Ok, platform::MsgIcon::None);
}

// A drive that lists before the mount is some other drive (C:, a share):
// the mount cannot have put it there, and copying it would copy the wrong tree.
void MountOrEnd() {
    const bool driveListedBefore = FolderExists(MountDrive);
    const modShell::ToolOutcome mounted = RunOurTool(FileDiskTool, MountCommand(IsoImagePath, MountDrive));
    if (mounted.endedInTime && mounted.exitCode == ToolRefusedImage) {
        ShowRunMessage(ImageRefusedMessage(IsoImagePath, mounted));
        platform::EndProgram(ExitRunFailed);
    }
    if (!driveListedBefore && FolderExists(MountDrive)) return;
    if (!driveListedBefore && MountedWithoutVisibleEntries(mounted, MountDrive)) return;
    ShowRunMessage(MountDrive + L" was unable to be mounted.  Please specify a different drive letter.");
    // A mount that the tool made stays no longer than the run.
    if (!driveListedBefore && mounted.endedInTime && mounted.exitCode == 0) CleanUpAfterMount(MountDrive);
    platform::EndProgram(ExitRunFailed);
}

// Nothing when BootExtract wrote every boot image whole, else why not.
std::optional<std::wstring> WriteBootImages() {
    const modShell::ToolOutcome outcome = RunOurTool(BootExtractTool, BootExtractCommand(MountDrive));
    if (!outcome.endedInTime) return outcome.errorText.empty() ? L"BootExtract did not end" : outcome.errorText;
    if (outcome.exitCode == 0) return std::nullopt;
    const std::wstring line = FirstLine(outcome.standardError);
    return line.empty() ? L"BootExtract ended with code " + std::to_wstring(outcome.exitCode) : line;
}

}  // namespace

std::vector<std::wstring> ToolPaths() {
    return {ToolPath(FileDiskTool), ToolPath(FileDiskDriver), ToolPath(BootExtractTool)};
}

bool MountedWithoutVisibleEntries(const modShell::ToolOutcome& mounted, const std::wstring& drive) {
    return mounted.endedInTime && mounted.exitCode == 0 && platform::IsExistingFolder(drive + L"\\");
}

std::wstring ImageRefusedMessage(const std::wstring& image, const modShell::ToolOutcome& mounted) {
    return image + L" could not be mounted: " + ToolReason(mounted);
}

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
    if (state == 0 || state == ServiceStoppedState) return {};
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
    if (state == 0 || state == ServiceStoppedState) return true;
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

void RunUnattended(const std::wstring& bootSwitch) {
    const bool copyTree = bootSwitch != L"/boot";
    const bool extractBootImages = bootSwitch != L"/noboot";

    if (!MountLock) MountLock.reset(platform::TakeRunLock());
    PrepareDriverForMount();
    MountOrEnd();
    HoldMountedDrive(MountDrive);
    SetCleanUpAfterMount([] {
        DeleteToolUnlessInUse(BootExtractTool);
        CleanUpAfterMount(MountDrive);
    });
    MountLock.reset();

    std::vector<std::wstring> incomplete;
    modVerify::CopyOutcome copied;
    std::wstring destination;
    try {
        destination = ResolvedDestination();
        platform::SetCurrentFolder(destination);
        modVerify::CopyCheck check;
        if (copyTree) {
            check = modCopy::CopyDriveShowingProgress(MountDrive, destination, [] { UnmountDrive(MountDrive); });
        }
        std::optional<std::wstring> bootFailure;
        if (extractBootImages) bootFailure = WriteBootImages();
        {
            const platform::RunLock lock(platform::TakeRunLock());
            DeleteToolUnlessInUse(BootExtractTool);
        }
        platform::SetCurrentFolder(ProgramFolderAsFolder());
        if (copyTree) copied = modVerify::AfterCopy(check, ToolPaths());
        incomplete = copied.items;
        if (bootFailure) incomplete.push_back(L"the boot images (" + *bootFailure + L")");
    } catch (const AppError& error) {
        ReportUncaughtError(error);
    }

    SetCleanUpAfterMount(nullptr);
    CleanUpAfterMount(MountDrive);
    if (!incomplete.empty()) {
        ShowRunMessage(modVerify::IncompleteRunMessage(incomplete, destination, copied.cause));
        platform::EndProgram(ExitIncomplete);
    }
    platform::EndProgram(ExitOk);
}

// ---- File probes, the free drive letter and the argument checks ----

std::wstring IsoImagePath;
std::wstring DestinationFolder;
std::wstring MountDrive;

namespace {

const wchar_t* const NotFoundSuffix = L" cound not be found.  Please check the path/filename for mistakes.";
const wchar_t* const NotCreatedSuffix =
    L" could not be created, either create it manually or use another destination directory";

void ShowCheckMessage(const std::wstring& text) {
    platform::ShowMessageBox(text, ProgramTitle, platform::MsgButtons::Ok, platform::MsgIcon::None);
}

[[noreturn]] void RefuseArgument(const std::wstring& text) {
    ShowCheckMessage(text);
    platform::EndProgram(ExitRefused);
}

[[noreturn]] void RefuseArgumentWithUsage(const std::wstring& text) {
    ShowCheckMessage(text);
    modHelp::ShowUsage();
    platform::EndProgram(ExitRefused);
}

bool BeginsWithText(const std::wstring& text, const std::wstring& start) { return text.compare(0, start.size(), start) == 0; }

bool IsBareDrive(const std::wstring& text) { return text.size() == 2 && text[1] == L':'; }

bool EndsWithIso(const std::wstring& text) {
    if (text.size() < 4) return false;
    const std::wstring end = text.substr(text.size() - 4);
    return end[0] == L'.' && (end[1] == L'i' || end[1] == L'I') && (end[2] == L's' || end[2] == L'S') &&
           (end[3] == L'o' || end[3] == L'O');
}

void CheckImage(std::wstring image) {
    if (image.size() < 5) RefuseArgumentWithUsage(image + L" isn't a long enough filename to be a valid ISO image!");
    // Windows does not tell ".ISO" from ".iso".
    if (!EndsWithIso(image)) RefuseArgumentWithUsage(image + L" isn't a valid iso image!");

    const std::wstring programFolder = platform::ProgramFolder();
    if (image[0] == L'*') {
        image = platform::FirstMatch(programFolder + L"\\*.iso", platform::Listing::Files);
        // Without a match the path would be ProgramFolder itself, where the
        // program file alone would make FileExists true.
        if (image.empty()) {
            IsoImagePath = programFolder + L"\\";
            RefuseArgument(IsoImagePath + NotFoundSuffix);
        }
    }
    if (image.find(L'\\') == std::wstring::npos) image = programFolder + L"\\" + image;
    if (BeginsWithText(image, L".\\")) image = programFolder + image.substr(1);
    IsoImagePath = image;
    if (!FileExists(IsoImagePath)) RefuseArgument(IsoImagePath + NotFoundSuffix);
}

void CheckDestination(const std::wstring& destination) {
    if (destination == L"*") {
        DestinationFolder = ProgramFolderAsFolder();
    } else if (BeginsWithText(destination, L".\\")) {
        DestinationFolder = platform::ProgramFolder() + destination.substr(1);
    } else {
        DestinationFolder = destination;
    }
    if (!FolderExists(DestinationFolder)) {
        const platform::MsgAnswer answer =
            platform::ShowMessageBox(DestinationFolder + L"does not exist.  You you want it to be created for you?",
                                     ProgramTitle, platform::MsgButtons::YesNo, platform::MsgIcon::None);
        if (answer != platform::MsgAnswer::Yes) RefuseArgument(L"Operation aborted.  Please use a valid destination directory and try again");
        if (!CreateFolder(DestinationFolder)) RefuseArgument(DestinationFolder + NotCreatedSuffix);
    }
    if (!FolderExists(DestinationFolder)) RefuseArgument(DestinationFolder + NotCreatedSuffix);
    // FolderExists holds for a file as well; a file cannot take the tree.
    if (!platform::IsExistingFolder(DestinationFolder))
        RefuseArgument(DestinationFolder + L" is a file, not a folder.  Please use a valid destination directory and try again");
}

void CheckDrive(const std::wstring& drive) {
    if (drive == L"*") {
        MountDrive = NextFreeDrive();
        // NextFreeDrive has told the user already; there is nothing to mount on.
        if (MountDrive.empty()) platform::EndProgram(ExitRunFailed);
    } else if (drive.size() == 1) {
        MountDrive = drive + L":";
    } else if (IsBareDrive(drive)) {
        MountDrive = drive;
    } else {
        RefuseArgumentWithUsage(L"Some went wrong with your extract command...");
    }
}

bool ListingFinds(const std::wstring& path, platform::Listing listing) {
    try {
        return !platform::FirstMatch(path, listing).empty();
    } catch (const AppError&) {
        return false;
    }
}

}  // namespace

bool FileExists(const std::wstring& path) { return ListingFinds(path, platform::Listing::Files); }

bool FolderExists(const std::wstring& path) { return ListingFinds(path, platform::Listing::FilesAndFolders); }

bool CreateFolder(const std::wstring& path) {
    try {
        platform::MakeFolder(path);
        return true;
    } catch (const AppError&) {
        return false;
    }
}

std::wstring NextFreeDrive() {
    std::set<std::wstring> usedDrives;  // exact, case-sensitive membership
    for (const std::wstring& id : platform::LogicalDiskIds()) usedDrives.insert(id);
    for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) {
        const std::wstring drive{letter, L':'};
        if (usedDrives.count(drive) == 0) return drive;
    }
    ShowCheckMessage(L"There are no available drive letters on this computer.");
    return {};
}

std::wstring ProgramFolderAsFolder() {
    const std::wstring folder = platform::ProgramFolder();
    return IsBareDrive(folder) ? folder + L"\\" : folder;
}

void CheckArguments(const std::array<std::wstring, 4>& arguments) {
    CheckImage(arguments[0]);
    CheckDestination(arguments[1]);
    // From the choice of the letter until the image is mounted on it.
    if (!MountLock) MountLock.reset(platform::TakeRunLock());
    CheckDrive(arguments[2]);
}

// ---- end of file probes, the free drive letter and the argument checks ----

}  // namespace modMain

// ---- Tool files, tool command lines and the driver service -------------------

namespace modMain {

namespace {

std::wstring ProgramFile(const std::wstring& fileName) { return platform::ProgramFolder() + L"\\" + fileName; }

}  // namespace

std::wstring ToolPath(const ToolFile& tool) { return ProgramFile(tool.fileName); }

std::wstring GenFileFromRes(std::int32_t resourceId, const std::wstring& resourceType, const std::wstring& extension,
                            const std::wstring& folder, const std::wstring& name, const std::wstring& fullPath) {
    try {
        const std::wstring targetFolder = folder.empty() ? platform::ProgramFolder() : folder;
        const std::wstring targetName = name.empty() ? std::wstring(L"temp") : name;
        // Loaded before the target is touched, so a missing resource leaves no file behind.
        const std::vector<std::uint8_t> bytes = platform::LoadResourceBytes(resourceType, resourceId);
        const std::wstring target = fullPath.empty() ? targetFolder + L"\\" + targetName + L"." + extension : fullPath;
        platform::WriteWholeFile(target, bytes);
        return target;
    } catch (const AppError& error) {
        platform::ShowMessageBox(std::to_wstring(error.number) + L":Error in GenFileFromRes.  Error Message: " +
                                     error.description,
                                 L"Warning", platform::MsgButtons::Ok, platform::MsgIcon::Error);
        return L"";
    }
}

std::wstring WriteToolFile(const ToolFile& tool) {
    return GenFileFromRes(tool.resourceId, L"CUSTOM", tool.extension, L"", L"temp", ToolPath(tool));
}

bool FileHoldsResource(const std::wstring& path, std::int32_t resourceId) {
    const std::optional<std::vector<std::uint8_t>> bytes = platform::ReadWholeFile(path);
    if (!bytes) return false;
    try {
        return *bytes == platform::LoadResourceBytes(L"CUSTOM", resourceId);
    } catch (const AppError&) {
        return false;
    }
}

bool ToolFileIsOurs(const ToolFile& tool) { return FileHoldsResource(ToolPath(tool), tool.resourceId); }

bool MakeToolReady(const ToolFile& tool) {
    if (ToolFileIsOurs(tool)) return true;
    // An image extracted into ProgramFolder may have put a file of its own there.
    if (FileExists(ToolPath(tool)) && !platform::RemoveFileUnlessInUse(ToolPath(tool))) return false;
    WriteToolFile(tool);
    return ToolFileIsOurs(tool);
}

modShell::ToolOutcome RunOurTool(const ToolFile& tool, const std::wstring& command) {
    platform::FileHold hold;
    {
        const platform::RunLock lock(platform::TakeRunLock());
        if (!MakeToolReady(tool)) {
            modShell::ToolOutcome refused;
            refused.errorText = ToolPath(tool) + L" is not kavrolt's own " + tool.fileName;
            return refused;
        }
        hold.reset(platform::HoldFile(ToolPath(tool)));
    }
    return modShell::RunToolAndWait(command, modShell::HiddenWindow, modShell::ToolTimeout);
}

void DeleteToolUnlessInUse(const ToolFile& tool) {
    if (FileExists(ToolPath(tool))) platform::RemoveFileUnlessInUse(ToolPath(tool));
}

void WriteDriverFiles() {
    for (const ToolFile* tool : {&FileDiskTool, &FileDiskDriver}) {
        // In use by another run, or the driver it loaded: checked before each start instead.
        if (FileExists(ToolPath(*tool)) && !platform::RemoveFileUnlessInUse(ToolPath(*tool))) continue;
        WriteToolFile(*tool);
    }
    // The driver file stands for the folder: if it cannot be listed now, nothing can be written here.
    if (platform::FirstMatch(ToolPath(FileDiskDriver), platform::Listing::Files).empty()) {
        platform::ShowMessageBox(L"kavrolt cannot be run from read-only media", ProgramTitle, platform::MsgButtons::Ok,
                                 platform::MsgIcon::None);
        platform::EndProgram(ExitRunFailed);
    }
}

namespace {

// The program path is quoted as well as the image path: unquoted, a folder
// with blanks such as C:\Program Files\kavrolt makes the system try
// C:\Program.exe first.
std::wstring QuotedToolPath(const ToolFile& tool) { return L"\"" + ToolPath(tool) + L"\""; }

}  // namespace

std::wstring MountCommand(const std::wstring& imagePath, const std::wstring& drive) {
    return QuotedToolPath(FileDiskTool) + L" /mount 1 \"" + imagePath + L"\" /cd " + drive;
}

std::wstring UnmountCommand(const std::wstring& drive) { return QuotedToolPath(FileDiskTool) + L" /umount " + drive; }

std::wstring BootExtractCommand(const std::wstring& drive) { return QuotedToolPath(BootExtractTool) + L" " + drive; }

std::wstring ListCommand() { return QuotedToolPath(FileDiskTool) + L" /list"; }

bool DriverInstalled = false;
std::int32_t DriverState = 0;

namespace {

const wchar_t* const DriverServiceName = L"FileDisk";

constexpr std::uint32_t ScManagerConnect = 0x0001;
constexpr std::uint32_t ScManagerCreateService = 0x0002;
constexpr std::uint32_t ServiceQueryConfig = 0x0001;
constexpr std::uint32_t ServiceQueryStatus = 0x0004;
constexpr std::uint32_t ServiceStart = 0x0010;
constexpr std::uint32_t ServiceStop = 0x0020;
constexpr std::uint32_t ServiceAllAccess = 0xF01FF;
constexpr std::uint32_t ServiceKernelDriver = 1;
constexpr std::uint32_t ServiceDemandStart = 3;
constexpr std::uint32_t ServiceErrorNormal = 1;
constexpr std::uint32_t ServiceControlStop = 1;
constexpr std::int32_t ServiceStopped = 1;
constexpr std::int32_t ServiceRunning = 4;

constexpr std::uint32_t ConfigRecordBytes = 36;  // one QUERY_SERVICE_CONFIGA
constexpr std::uint32_t ErrorInsufficientBuffer = 122;

std::int32_t LastError() { return static_cast<std::int32_t>(platform::ScmLastError()); }

// Opens the manager and the service with the given access and runs operation on the
// service; the error code of whichever step failed otherwise. The owners close the
// service first, then the manager.
template <typename Operation>
std::int32_t WithDriverService(std::uint32_t serviceAccess, Operation operation) {
    const platform::ScHandle manager(platform::ScmOpenManager(ScManagerConnect));
    if (!manager) return LastError();
    const platform::ScHandle service(platform::ScmOpenService(manager.get(), DriverServiceName, serviceAccess));
    if (!service) return LastError();
    return operation(service.get());
}

}  // namespace

std::int32_t QueryDriverStatus() {
    // Unlike the others it yields no error code: any failure reads as state 0.
    const platform::ScHandle manager(platform::ScmOpenManager(ScManagerConnect));
    if (!manager) return 0;
    const platform::ScHandle service(platform::ScmOpenService(manager.get(), DriverServiceName, ServiceQueryStatus));
    if (!service) return 0;
    std::uint32_t state = 0;
    return platform::ScmQueryServiceState(service.get(), state) ? static_cast<std::int32_t>(state) : 0;
}

std::int32_t QueryDriverConfig() {
    return WithDriverService(ServiceQueryConfig, [](platform::ScHandleValue service) {
        std::uint32_t bytesNeeded = 0;
        std::vector<std::uint8_t> buffer(ConfigRecordBytes);
        if (platform::ScmQueryServiceConfig(service, buffer.data(), ConfigRecordBytes, bytesNeeded)) return 0;
        const std::int32_t error = LastError();
        if (error != static_cast<std::int32_t>(ErrorInsufficientBuffer)) return error;
        const std::uint32_t records = bytesNeeded / ConfigRecordBytes + 1;
        buffer.assign(records * ConfigRecordBytes, 0);
        if (platform::ScmQueryServiceConfig(service, buffer.data(), records * ConfigRecordBytes, bytesNeeded)) return 0;
        return LastError();
    });
}

std::int32_t CreateDriverService() {
    const platform::ScHandle manager(platform::ScmOpenManager(ScManagerCreateService));
    if (!manager) return LastError();
    platform::ServiceSettings settings;
    settings.name = DriverServiceName;
    settings.displayName = DriverServiceName;
    settings.access = ServiceAllAccess;
    settings.serviceType = ServiceKernelDriver;
    settings.startType = ServiceDemandStart;
    settings.errorControl = ServiceErrorNormal;
    settings.binaryPath = ToolPath(FileDiskDriver);
    const platform::ScHandle service(platform::ScmCreateService(manager.get(), settings));
    if (!service) return LastError();
    return 0;
}

std::int32_t RemoveDriverService() {
    return WithDriverService(ServiceAllAccess, [](platform::ScHandleValue service) {
        // The stop is only asked for; the delete takes effect once the driver has stopped.
        platform::ScmControlService(service, ServiceControlStop);
        return platform::ScmDeleteService(service) ? 0 : LastError();
    });
}

std::int32_t StartDriverService() {
    return WithDriverService(ServiceStart, [](platform::ScHandleValue service) {
        return platform::ScmStartService(service) ? 0 : LastError();
    });
}

std::int32_t StopDriverService() {
    return WithDriverService(ServiceStop, [](platform::ScHandleValue service) {
        return platform::ScmControlService(service, ServiceControlStop) ? 0 : LastError();
    });
}

std::wstring DriverBinaryPath() {
    const platform::ScHandle manager(platform::ScmOpenManager(ScManagerConnect));
    if (!manager) return {};
    const platform::ScHandle service(platform::ScmOpenService(manager.get(), DriverServiceName, ServiceQueryConfig));
    if (!service) return {};
    std::wstring path = platform::ScmServiceBinaryPath(service.get());
    if (path.compare(0, 4, L"\\??\\") == 0) path.erase(0, 4);
    return path;
}

void RefreshDriverState() {
    if (QueryDriverConfig() == 0) {
        DriverInstalled = true;
        DriverState = QueryDriverStatus();
    } else {
        DriverInstalled = false;
    }
}

void EnsureDriverInstalled() {
    RefreshDriverState();
    if (!DriverInstalled) CreateDriverService();
    RefreshDriverState();
}

void EnsureDriverStarted() {
    RefreshDriverState();
    if (DriverState == ServiceStopped) StartDriverService();
    RefreshDriverState();
}

void EnsureDriverStopped() {
    RefreshDriverState();
    if (DriverState == ServiceRunning) StopDriverService();
    RefreshDriverState();
}

void EnsureDriverRemoved() {
    RefreshDriverState();
    if (DriverInstalled) RemoveDriverService();
}

}  // namespace modMain
