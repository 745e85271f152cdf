// The unattended run: the mount, the copy, the boot images and the clean-up.
#include "src/modMain.h"

#include <optional>
#include <vector>

#include "platform/app.h"
#include "platform/files.h"
#include "platform/fullpath.h"
#include "platform/runlock.h"
#include "src/ExitCodes.h"
#include "src/modCopy.h"
#include "src/modMain_parts.h"
#include "src/modShell.h"
#include "src/modTrace.h"
#include "src/modVerify.h"

namespace modMain {

platform::RunLock MountLock;

namespace {

bool IsFullPath(const std::wstring& path) {
    const bool driveAndRoot = path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
    const bool network = path.compare(0, 2, L"\\\\") == 0;
    return driveAndRoot || network;
}

// The run changes the current folder to the destination before it copies into
// it, so a relative destination is resolved once, against the folder current
// at the start, where the checks found or made it.
std::wstring ResolvedDestination(const std::wstring& destination) {
    return IsFullPath(destination) ? destination : platform::FullPathName(destination);
}

std::wstring FirstLine(const std::wstring& text) {
    const size_t end = text.find_first_of(L"\r\n");
    return text.substr(0, end);
}

// A run that mounted nothing leaves nothing, and its box comes last: it may wait long.
[[noreturn]] void EndUnmounted(const MountOutcome& outcome) {
    DeleteToolUnlessInUse(FileDiskTool);
    DeleteToolUnlessInUse(FileDiskDriver);
    RemoveMadeDestination();
    ShowPlainMessage(outcome.message);
    platform::EndProgram(ExitRunFailed);
}

// Nothing when BootExtract wrote every boot image whole, else why not.
std::optional<std::wstring> WriteBootImages(const std::wstring& drive) {
    const modTrace::Step step("boot images");
    const modShell::ToolOutcome outcome = RunOurTool(BootExtractTool, BootExtractCommand(drive));
    if (!outcome.endedInTime) return outcome.errorText.empty() ? L"BootExtract did not end" : outcome.errorText;
    if (outcome.exitCode == 0) return std::nullopt;
    const std::wstring line = FirstLine(outcome.standardError);
    return line.empty() ? L"BootExtract ended with code " + std::to_wstring(outcome.exitCode) : line;
}

}  // namespace

void RunUnattended(const UnattendedJob& job, const OwnerWindow& copyOwner) {
    const std::wstring& drive = job.drive;

    if (!MountLock) MountLock.reset(platform::TakeRunLock());
    const MountOutcome mounted = MountImage(job.image, drive);
    if (mounted.result != MountResult::Mounted) EndUnmounted(mounted);
    SetCleanUpAfterMount([drive] {
        DeleteToolUnlessInUse(BootExtractTool);
        CleanUpAfterMount(drive);
    });
    MountLock.reset();

    std::vector<std::wstring> incomplete;
    modVerify::CopyOutcome copied;
    std::wstring destination;
    try {
        destination = ResolvedDestination(job.destination);
        platform::SetCurrentFolder(destination);
        modVerify::CopyCheck check;
        if (job.tree) {
            const platform::WindowHandle owner = [&] {
                const modTrace::Step step("window");
                return copyOwner();
            }();
            check = modCopy::CopyDriveShowingProgress(owner, drive, destination, [drive] { UnmountDrive(drive); });
        }
        std::optional<std::wstring> bootFailure;
        if (job.boot) bootFailure = WriteBootImages(drive);
        {
            const platform::RunLock lock(platform::TakeRunLock());
            DeleteToolUnlessInUse(BootExtractTool);
        }
        platform::SetCurrentFolder(ProgramFolderAsFolder());
        if (job.tree) {
            const modTrace::Step step("check");
            copied = modVerify::AfterCopy(check, ToolPaths());
        }
        incomplete = copied.items;
        if (bootFailure) incomplete.push_back(L"the boot images (" + *bootFailure + L")");
    } catch (const AppError& error) {
        ReportUncaughtError(error);
    }

    SetCleanUpAfterMount(nullptr);
    CleanUpAfterMount(drive);
    if (!incomplete.empty()) {
        ShowPlainMessage(modVerify::IncompleteRunMessage(incomplete, destination, copied.cause));
        modTrace::At("end");
        platform::EndProgram(ExitIncomplete);
    }
    modTrace::At("end");
    platform::EndProgram(ExitOk);
}

}  // namespace modMain
