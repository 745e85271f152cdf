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

// The control tool's one line, without its "filedisk: ".
std::wstring ToolReason(const modShell::ToolOutcome& outcome) {
    std::wstring line = FirstLine(outcome.standardError);
    const std::wstring prefix = L"filedisk: ";
    if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
    return line.empty() ? L"the control tool refused it" : line;
}

// A drive that lists before the mount is some other drive (C:, a share):
// the mount cannot have put it there, and copying it would copy the wrong tree.
void MountOrEnd(const UnattendedJob& job) {
    const modTrace::Step step("mount");
    const bool driveListedBefore = FolderExists(job.drive);
    const modShell::ToolOutcome mounted = RunOurTool(FileDiskTool, MountCommand(job.image, job.drive));
    // Nothing of a run that mounted nothing stays; a mount that the tool made
    // stays no longer than the run. Cleaned up before the box, which may wait.
    if (mounted.endedInTime && mounted.exitCode == ToolRefusedImage) {
        UndoDriverPreparation();
        RemoveMadeDestination();
        ShowPlainMessage(ImageRefusedMessage(job.image, mounted));
        platform::EndProgram(ExitRunFailed);
    }
    if (!driveListedBefore && FolderExists(job.drive)) return;
    if (!driveListedBefore && MountedWithoutVisibleEntries(mounted, job.drive)) return;
    if (!driveListedBefore && mounted.endedInTime && mounted.exitCode == 0)
        CleanUpAfterMount(job.drive);
    else
        UndoDriverPreparation();
    RemoveMadeDestination();
    const bool denied = mounted.endedInTime && mounted.exitCode == ToolDeniedRights;
    ShowPlainMessage(denied ? std::wstring(AdministratorMessage) : LetterUnusableMessage(job.drive));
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

bool MountedWithoutVisibleEntries(const modShell::ToolOutcome& mounted, const std::wstring& drive) {
    return mounted.endedInTime && mounted.exitCode == 0 && platform::IsExistingFolder(drive + L"\\");
}

std::wstring LetterUnusableMessage(const std::wstring& drive) {
    return drive + L" was unable to be mounted.  Please specify a different drive letter.";
}

std::wstring ImageRefusedMessage(const std::wstring& image, const modShell::ToolOutcome& mounted) {
    return image + L" could not be mounted: " + ToolReason(mounted);
}

void RunUnattended(const UnattendedJob& job, const OwnerWindow& copyOwner) {
    const std::wstring& drive = job.drive;

    if (!MountLock) MountLock.reset(platform::TakeRunLock());
    const std::wstring refusal = PrepareDriverForMount();
    if (!refusal.empty()) {
        ShowPlainMessage(refusal);
        UndoDriverPreparation();
        RemoveMadeDestination();
        platform::EndProgram(ExitRunFailed);
    }
    MountOrEnd(job);
    HoldMountedDrive(drive);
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
