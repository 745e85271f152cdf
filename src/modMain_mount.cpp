// The mount and the unmount of an image: the same steps and the same check for
// the window and the unattended run; each face shows its own box and ends its
// own way.
#include "src/modMain.h"

#include <optional>
#include <vector>

#include "src/modShell.h"
#include "src/modTrace.h"

namespace modMain {

namespace {

std::wstring FirstLine(const std::wstring& text) { return text.substr(0, text.find_first_of(L"\r\n")); }

// The control tool's one line, without its "filedisk: ".
std::wstring ToolReason(const modShell::ToolOutcome& outcome) {
    std::wstring line = FirstLine(outcome.standardError);
    const std::wstring prefix = L"filedisk: ";
    if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
    return line.empty() ? L"the control tool refused it" : line;
}

bool EndedWith(const modShell::ToolOutcome& outcome, std::uint32_t code) {
    return outcome.endedInTime && outcome.exitCode == code;
}

// What the tool's exit code says of a mount that did not come through.
MountOutcome Refusal(const std::wstring& image, const std::wstring& drive, const modShell::ToolOutcome& mounted) {
    if (EndedWith(mounted, ToolRefusedImage)) return {MountResult::ImageRefused, ImageRefusedMessage(image, mounted)};
    if (EndedWith(mounted, ToolDeniedRights)) return {MountResult::RightsDenied, AdministratorMessage};
    return {MountResult::LetterUnusable, LetterUnusableMessage(drive)};
}

// After a mount that did not come through: the drive let go, and the service
// stopped and removed unless another run's drive is left in its table.
void RollBack(const std::vector<std::wstring>& drivesLeft) {
    ReleaseMountedDrive();
    SetCleanUpAfterMount(nullptr);
    StopDriverIfLastOut(drivesLeft);
}

}  // namespace

std::wstring LetterUnusableMessage(const std::wstring& drive) {
    return drive + L" was unable to be mounted.  Please specify a different drive letter.";
}

std::wstring ImageRefusedMessage(const std::wstring& image, const modShell::ToolOutcome& mounted) {
    return image + L" could not be mounted: " + ToolReason(mounted);
}

MountOutcome MountImage(const std::wstring& image, const std::wstring& drive) {
    // A drive that lists already is some other drive (C:, a share): refused
    // before anything is written or started.
    if (drive.size() != 2 || drive[1] != L':' || FolderExists(drive))
        return {MountResult::LetterUnusable, LetterUnusableMessage(drive)};
    const std::wstring refusal = PrepareDriverForMount();
    if (!refusal.empty()) {
        RollBack(DrivesInTable());
        return {refusal == AdministratorMessage ? MountResult::RightsDenied : MountResult::ServiceFailed, refusal};
    }
    SetCleanUpAfterMount([drive] { CleanUpAfterMount(drive); });
    std::optional<modTrace::Step> step(std::in_place, "mount");
    const modShell::ToolOutcome mounted = RunOurTool(FileDiskTool, MountCommand(image, drive));
    // The one check: the tool mounted, and what it mounted on the drive is
    // this image (IsOurMount reads the driver's table, as the mount printed it,
    // where there is one).
    const bool toolMounted = EndedWith(mounted, 0);
    if (toolMounted) {
        HoldMountedDrive(drive, &mounted.standardOutput);
        if (IsOurMount(drive, image, &mounted.standardOutput)) return {MountResult::Mounted, {}};
    }
    step.reset();
    // What the tool did mount goes again; a tool that refused changed nothing.
    RollBack(toolMounted ? UnmountDrive(drive) : DrivesInTable());
    return Refusal(image, drive, mounted);
}

void UnmountImage(const std::wstring& drive) {
    std::optional<modTrace::Step> step(std::in_place, "unmount");
    const std::vector<std::wstring> drivesLeft = UnmountDrive(drive);
    ReleaseMountedDrive();
    SetCleanUpAfterMount(nullptr);
    step.emplace("service end");
    StopDriverIfLastOut(drivesLeft);
}

}  // namespace modMain
