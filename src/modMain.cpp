#include "src/modMain.h"

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "platform/app.h"
#include "platform/files.h"
#include "platform/fullpath.h"
#include "platform/msgbox.h"
#include "platform/probe.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/scm.h"
#include "platform/wmi.h"
#include "src/ExitCodes.h"
#include "src/ProgramTitle.h"
#include "src/modCopy.h"
#include "src/modHelp.h"
#include "src/modShell.h"
#include "src/modStrings.h"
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

void ReportUncaughtError(const AppError& error) {
    platform::ShowMessageBox(L"Run-time error '" + std::to_wstring(error.number) + L"':\r\n\r\n" + error.description,
                             ProgramTitle, platform::MsgButtons::Ok, platform::MsgIcon::Error);
    platform::EndProgram(ExitUncaughtError);
}

// ---- Unattended run ----

namespace {

// The run looks neither at the result nor at the message text of a tool's wait.
void RunToolHidden(const std::wstring& command) {
    std::wstring errorText;
    modShell::ShellAndWait(command, modShell::HiddenWindow, errorText, modShell::ToolTimeout);
}

void DeleteToolIfPresent(const ToolFile& tool) {
    if (FileExists(ToolPath(tool))) platform::RemoveFile(ToolPath(tool));
}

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

constexpr std::int32_t ServiceStopPending = 3;
constexpr std::int32_t ServiceRunningState = 4;
constexpr int ReleaseWaitPolls = 50;  // of 100 ms each

}  // namespace

void ReleaseLeftoverDriver() {
    EnsureDriverStopped();
    for (int poll = 0; poll < ReleaseWaitPolls; ++poll) {
        const std::int32_t state = QueryDriverStatus();
        if (state != ServiceStopPending && state != ServiceRunningState) return;
        platform::SleepMilliseconds(100);
    }
}

void RunUnattended(const std::wstring& bootSwitch) {
    const bool copyTree = bootSwitch != L"/boot";
    const bool extractBootImages = bootSwitch != L"/noboot";

    ReleaseLeftoverDriver();
    WriteDriverFiles();
    EnsureDriverInstalled();
    EnsureDriverStarted();

    // A drive that lists before the mount is some other drive (C:, a share):
    // the mount cannot have put it there, and copying it would copy the wrong tree.
    const bool driveListedBefore = FolderExists(MountDrive);
    RunToolHidden(MountCommand(IsoImagePath, MountDrive));
    if (driveListedBefore || !FolderExists(MountDrive)) {
        platform::ShowMessageBox(MountDrive + L" was unable to be mounted.  Please specify a different drive letter.",
                                 ProgramTitle, platform::MsgButtons::Ok, platform::MsgIcon::None);
        platform::EndProgram(ExitRunFailed);
    }

    const std::wstring destination = ResolvedDestination();
    platform::SetCurrentFolder(destination);
    if (copyTree) modCopy::CopyTree(MountDrive + L"\\*.*", destination);
    if (extractBootImages) {
        WriteToolFile(BootExtractTool);
        RunToolHidden(BootExtractCommand(MountDrive));
    }
    DeleteToolIfPresent(BootExtractTool);
    platform::SetCurrentFolder(ProgramFolderAsFolder());

    RunToolHidden(UnmountCommand(MountDrive));
    EnsureDriverStopped();
    EnsureDriverRemoved();
    DeleteToolIfPresent(FileDiskTool);
    DeleteToolIfPresent(FileDiskDriver);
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

void CheckImage(std::wstring image) {
    if (image.size() < 5) RefuseArgumentWithUsage(image + L" isn't a long enough filename to be a valid ISO image!");
    if (image.compare(image.size() - 4, 4, L".iso") != 0) RefuseArgumentWithUsage(image + L" isn't a valid iso image!");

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

void WriteDriverFiles() {
    for (const ToolFile* tool : {&FileDiskTool, &FileDiskDriver}) {
        if (FileExists(ToolPath(*tool))) platform::RemoveFile(ToolPath(*tool));
        WriteToolFile(*tool);
    }
    // The driver file stands for the folder: if it cannot be listed now, nothing can be written here.
    if (platform::FirstMatch(ToolPath(FileDiskDriver), platform::Listing::Files).empty()) {
        platform::ShowMessageBox(L"kavrolt cannot be run from read-only media", ProgramTitle, platform::MsgButtons::Ok,
                                 platform::MsgIcon::None);
        platform::EndProgram(ExitRunFailed);
    }
}

std::wstring MountCommand(const std::wstring& imagePath, const std::wstring& drive) {
    return ToolPath(FileDiskTool) + L" /mount 1 \"" + imagePath + L"\" /cd " + drive;
}

std::wstring UnmountCommand(const std::wstring& drive) { return ToolPath(FileDiskTool) + L" /umount " + drive; }

std::wstring BootExtractCommand(const std::wstring& drive) { return ToolPath(BootExtractTool) + L" " + drive; }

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
