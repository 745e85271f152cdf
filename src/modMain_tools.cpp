// The tool files, the tools' command lines and the driver service.
#include "src/modMain.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/app.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/probe.h"
#include "platform/resources.h"
#include "platform/runlock.h"
#include "platform/process.h"
#include "platform/scm.h"
#include "platform/system.h"
#include "src/ExitCodes.h"
#include "src/modMain_parts.h"
#include "src/modShell.h"

namespace modMain {

namespace {

std::wstring ProgramFile(const std::wstring& fileName) { return platform::ProgramFolder() + L"\\" + fileName; }

}  // namespace

// The same path is used to write, compare, run and delete a tool and to register the driver, so
// all of these must keep going through here.
std::wstring ToolPath(const ToolFile& tool) { return ProgramFile(tool.fileName); }

std::vector<std::wstring> ToolPaths() {
    return {ToolPath(FileDiskTool), ToolPath(FileDiskDriver), ToolPath(BootExtractTool)};
}

// A given fullPath overrides folder, name and extension, which otherwise default to the program
// folder and "temp". An AppError is shown in a box and turned into an empty result, so callers go
// on running after a failure.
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
        platform::ShowMessageBox(
            std::to_wstring(error.number) + L":Error in GenFileFromRes.  Error Message: " + error.description,
            L"Warning", platform::MsgButtons::Ok, platform::MsgIcon::Error);
        return L"";
    }
}

// ToolPath is never empty, so the "temp" name and the extension do not affect where the file goes.
std::wstring WriteToolFile(const ToolFile& tool) {
    return GenFileFromRes(tool.resourceId, L"CUSTOM", tool.extension, L"", L"temp", ToolPath(tool));
}

// Compares the whole content, byte for byte. An unreadable file or a resource that cannot be
// loaded both give false, so true means that the two were read and are equal.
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

// True means that the file at ToolPath held exactly the built-in bytes when last read. A matching
// file is left alone, which matters while another run is using it; a different one is removed and
// written anew, and if it cannot be removed the answer is false.
bool MakeToolReady(const ToolFile& tool) {
    if (ToolFileIsOurs(tool)) return true;
    // An image extracted into ProgramFolder may have put a file of its own there.
    if (FileExists(ToolPath(tool)) && !platform::RemoveFileUnlessInUse(ToolPath(tool))) return false;
    WriteToolFile(tool);
    // WriteToolFile's result is not used; reading the file back also catches a write that went
    // wrong.
    return ToolFileIsOurs(tool);
}

// The run lock covers only the check and the taking of the hold, so other runs are not kept
// waiting while the tool works. The hold is declared outside that block so that it lasts until the
// tool has ended. MountOrEnd and CleanUpAfterMount call this with the run lock already held, so
// the same run must be able to take it twice.
modShell::ToolOutcome RunOurTool(const ToolFile& tool, const std::wstring& command) {
    platform::FileHold hold;
    {
        const platform::RunLock lock(platform::TakeRunLock());
        if (!MakeToolReady(tool)) {
            // endedInTime stays false here, so callers that test it first treat the refusal like a
            // tool that did not start, and the exit code of 0 is not taken for success.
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
    // 64-bit Windows would load neither a 32-bit driver nor an unsigned one.
    const bool withDriver = !platform::SystemIs64Bit();
    std::vector<const ToolFile*> tools{&FileDiskTool};
    if (withDriver) tools.push_back(&FileDiskDriver);
    for (const ToolFile* tool : tools) {
        // In use by another run, or the driver it loaded: checked before each start instead.
        if (FileExists(ToolPath(*tool)) && !platform::RemoveFileUnlessInUse(ToolPath(*tool))) continue;
        WriteToolFile(*tool);
    }
    // The last file stands for the folder: if it cannot be listed now, nothing can be written here.
    if (platform::FirstMatch(ToolPath(*tools.back()), platform::Listing::Files).empty()) {
        ShowPlainMessage(L"kavrolt cannot be run from read-only media");
        RemoveMadeDestination();
        platform::EndProgram(ExitRunFailed);
    }
}

namespace {

// The program path is quoted as well as the image path: unquoted, a folder
// with blanks such as C:\Program Files\kavrolt makes the system try
// C:\Program.exe first.
std::wstring QuotedToolPath(const ToolFile& tool) { return L"\"" + ToolPath(tool) + L"\""; }

}  // namespace

// For D:\my disc.iso on E: the command ends in /mount 1 "D:\my disc.iso" /cd E:, where the quotes
// keep a path with blanks in one argument.
std::wstring MountCommand(const std::wstring& imagePath, const std::wstring& drive) {
    return QuotedToolPath(FileDiskTool) + L" /mount 1 \"" + imagePath + L"\" /cd " + drive;
}

// The tool's output for this command is read by UnmountDrive to learn which drives are left.
std::wstring UnmountCommand(const std::wstring& drive) { return QuotedToolPath(FileDiskTool) + L" /umount " + drive; }

std::wstring BootExtractCommand(const std::wstring& drive) { return QuotedToolPath(BootExtractTool) + L" " + drive; }

std::wstring ListCommand() { return QuotedToolPath(FileDiskTool) + L" /list"; }

// What RefreshDriverState last saw, not a live view: other runs can change the service at any
// time, so the Ensure functions refresh before they decide.
bool DriverInstalled = false;
std::int32_t DriverState = 0;

namespace {

// One name for the whole system: runs from different folders share this service, which is why
// DriverBinaryPath is compared with our own path elsewhere.
const wchar_t* const DriverServiceName = L"FileDisk";

// Values of the Windows service API. Most calls below ask only for the right they need, so reading
// the state does not require the rights to change it.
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

constexpr std::uint32_t ConfigRecordBytes = 36;  // one QUERY_SERVICE_CONFIGA
constexpr std::uint32_t ErrorInsufficientBuffer = 122;

// Call it straight after the failing call, before another system call can replace the code.
std::int32_t LastError() { return static_cast<std::int32_t>(platform::ScmLastError()); }

// Opens the manager and the service with the given access and runs operation on the
// service; the error code of whichever step failed otherwise. The owners close the
// service first, then the manager.
template <typename Operation>
std::int32_t WithDriverService(std::uint32_t serviceAccess, Operation operation) {
    const platform::ScHandle manager(platform::ScmOpenManager(ScManagerConnect));
    if (!manager) return LastError();
    const platform::ScHandle service(platform::ScmOpenService(manager.get(), DriverServiceName, serviceAccess));
    // The return value is formed before the manager's handle closes, so closing it cannot change
    // the reported error.
    if (!service) return LastError();
    return operation(service.get());
}

}  // namespace

// Real service states start at 1, so 0 stands apart from ServiceStopped; callers take it as no
// service.
std::int32_t QueryDriverStatus() {
    // Unlike the others it yields no error code: any failure reads as state 0.
    const platform::ScHandle manager(platform::ScmOpenManager(ScManagerConnect));
    if (!manager) return 0;
    const platform::ScHandle service(platform::ScmOpenService(manager.get(), DriverServiceName, ServiceQueryStatus));
    if (!service) return 0;
    std::uint32_t state = 0;
    return platform::ScmQueryServiceState(service.get(), state) ? static_cast<std::int32_t>(state) : 0;
}

// Returns 0 when the configuration can be read. The record itself is thrown away, since
// RefreshDriverState only wants to know whether the service is there.
std::int32_t QueryDriverConfig() {
    return WithDriverService(ServiceQueryConfig, [](platform::ScHandleValue service) {
        std::uint32_t bytesNeeded = 0;
        std::vector<std::uint8_t> buffer(ConfigRecordBytes);
        // The first call usually fails, because the strings follow the fixed record and need room
        // too, but it reports the size needed.
        if (platform::ScmQueryServiceConfig(service, buffer.data(), ConfigRecordBytes, bytesNeeded)) return 0;
        const std::int32_t error = LastError();
        if (error != static_cast<std::int32_t>(ErrorInsufficientBuffer)) return error;
        // Rounds up to whole records, with one to spare on an exact multiple: 200 bytes give 200 /
        // 36 + 1 = 6 records, or 216 bytes, and 72 bytes give 3 records, or 108.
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
    settings.binaryPath = DriverServicePath();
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

// Success means that the stop was accepted, not that the driver is gone; callers that need it gone
// wait for the state to change.
std::int32_t StopDriverService() {
    return WithDriverService(ServiceStop, [](platform::ScHandleValue service) {
        return platform::ScmControlService(service, ServiceControlStop) ? 0 : LastError();
    });
}

// Empty when the service is missing or cannot be opened, which callers must tell apart from a path
// that differs from ours.
std::wstring DriverBinaryPath() {
    const platform::ScHandle manager(platform::ScmOpenManager(ScManagerConnect));
    if (!manager) return {};
    const platform::ScHandle service(platform::ScmOpenService(manager.get(), DriverServiceName, ServiceQueryConfig));
    if (!service) return {};
    std::wstring path = platform::ScmServiceBinaryPath(service.get());
    if (path.compare(0, 4, L"\\??\\") == 0) path.erase(0, 4);
    return path;
}

platform::ScHandle HoldManagerConnection() { return platform::ScHandle(platform::ScmOpenManager(ScManagerConnect)); }

std::wstring DriverServicePath() {
    if (platform::FolderIsLocal(platform::ProgramFolder())) return ToolPath(FileDiskDriver);
    return platform::SystemTemporaryFolder() + L"\\kavrolt-filedisk.sys";
}

const wchar_t* const AdministratorMessage =
    L"kavrolt must run as an administrator to mount an image.  Please start it again with \"Run as administrator\".";

namespace {

constexpr std::int32_t ErrorAccessDenied = 5;
constexpr std::int32_t ErrorPrivilegeNotHeld = 1314;
constexpr std::int32_t ErrorServiceAlreadyRunning = 1056;
constexpr std::int32_t ErrorServiceMarkedForDelete = 1072;

// The old service goes once the last program holding it lets go; that is
// usually a matter of a second or two.
constexpr int MarkedForDeleteTries = 20;
constexpr std::uint32_t MarkedForDeleteWaitMilliseconds = 250;

template <typename Call>
std::int32_t AskAgainWhileMarkedForDelete(Call call) {
    std::int32_t code = call();
    for (int tried = 1; code == ErrorServiceMarkedForDelete && tried < MarkedForDeleteTries; ++tried) {
        platform::SleepMilliseconds(MarkedForDeleteWaitMilliseconds);
        code = call();
    }
    return code;
}

}  // namespace

std::wstring DriverServiceMessage(std::int32_t code) {
    if (code == ErrorAccessDenied || code == ErrorPrivilegeNotHeld) return AdministratorMessage;
    if (code == ErrorServiceMarkedForDelete)
        return L"kavrolt could not make its driver service FileDisk again: Windows still holds the old one, marked "
               L"for deletion, while a program has it open.  Please close the Services window (services.msc) or "
               L"any other such program and try again.";
    return L"kavrolt could not start its driver service FileDisk: " +
           platform::ErrorText(static_cast<std::uint32_t>(code));
}

DriverPicture RefreshDriverState() {
    if (QueryDriverConfig() == 0) {
        DriverInstalled = true;
        DriverState = QueryDriverStatus();
    } else {
        DriverInstalled = false;
    }
    return {DriverInstalled, DriverState};
}

std::int32_t EnsureDriverInstalled() {
    std::int32_t code = 0;
    if (!RefreshDriverState().installed) code = CreateDriverService();
    RefreshDriverState();
    return code;
}

std::int32_t EnsureDriverStarted() {
    std::int32_t code = 0;
    if (RefreshDriverState().state == ServiceStopped) code = StartDriverService();
    RefreshDriverState();
    // Another run started it between the refresh and the start.
    return code == ErrorServiceAlreadyRunning ? 0 : code;
}

std::int32_t InstallAndStartDriver() {
    // A service marked for deletion still reads as installed, and its start
    // fails; once it has gone, the next round makes it anew.
    return AskAgainWhileMarkedForDelete([] {
        const std::int32_t code = EnsureDriverInstalled();
        return code != 0 ? code : EnsureDriverStarted();
    });
}

std::int32_t EnsureDriverStopped() {
    std::int32_t code = 0;
    if (RefreshDriverState().state == ServiceRunning) code = StopDriverService();
    RefreshDriverState();
    return code;
}

std::int32_t EnsureDriverRemoved() { return RefreshDriverState().installed ? RemoveDriverService() : 0; }

}  // namespace modMain
