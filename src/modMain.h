#pragma once
// Start-up and the unattended run, mounting next to other runs, the file
// probes and the argument checks, the tool files and the driver service:
// one module, a file for each of these (modMain.cpp holds the start-up).
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/scm.h"
#include "platform/window.h"
#include "src/modShell.h"

namespace modMain {

// ---- Start-up and an uncaught error (modMain.cpp) ----

// Gives the window that owns a copy's dialogs, made when first asked for.
using OwnerWindow = std::function<platform::WindowHandle()>;

// The first code of the program: reads the command line. An empty one asks
// for the window face: Main returns true, and the caller shows the window.
// Any other runs the unattended face, which ends the program; copyOwner is
// asked for its window only when the run copies.
bool Main(const OwnerWindow& copyOwner);

// The report of an error that nothing caught; ends the program.
[[noreturn]] void ReportUncaughtError(const AppError& error);

// What an uncaught error does first while an image is mounted: the unmount
// and the clean-up. Set as the mount starts, cleared after the unmount or
// after a mount that did not come through.
void SetCleanUpAfterMount(std::function<void()> cleanUp);

// ---- The unattended run (modMain_unattended.cpp) ----

// What the argument checks found: the image, the destination and the drive as
// normalised, and what the fourth argument asks for.
struct UnattendedJob {
    std::wstring image;
    std::wstring destination;
    std::wstring drive;
    bool tree = true;  // copy the drive's tree (not with "/boot")
    bool boot = true;  // write the boot images (not with "/noboot")
};

// The unattended run that follows the argument checks; ends the program.
void RunUnattended(const UnattendedJob& job, const OwnerWindow& copyOwner);

// ---- Mounting an image, for both faces (modMain_mount.cpp) ----

// What became of a mount.
enum class MountResult {
    Mounted,
    LetterUnusable,  // no drive letter, a drive in use, or no mount of the image came through on it
    ImageRefused,    // the control tool refused the image itself
    RightsDenied,    // kavrolt is no administrator, or Windows refused a step for want of the rights
    ServiceFailed,   // the driver's service could not be made or started
};
struct MountOutcome {
    MountResult result;
    std::wstring message;  // the box that tells why, for the face to show; empty when mounted
};

// Under the run lock, held since the letter was chosen: prepares the driver,
// mounts image on drive ("E:") with the control tool and holds the drive. The
// mount counts only when the tool ended with 0 and IsOurMount holds. What a
// mount that did not come through made goes again before this returns (the
// mount, the held drive, the service unless another run's drive needs it);
// the FileDisk files stay for the face to keep or delete. While the tool
// runs, and after a mount, an uncaught error unmounts and cleans up
// (CleanUpAfterMount).
MountOutcome MountImage(const std::wstring& image, const std::wstring& drive);

// Under the run lock: the unmount, the drive let go, and the service stopped
// and removed when no drive of any run is left in the driver's table. The
// FileDisk files stay.
void UnmountImage(const std::wstring& drive);

// The boxes of a mount that did not come through on the letter, and of an
// image that the control tool refused.
std::wstring LetterUnusableMessage(const std::wstring& drive);
std::wstring ImageRefusedMessage(const std::wstring& image, const modShell::ToolOutcome& mounted);

// ---- Mounting next to other runs (modMain_runs.cpp) ----
// Several kavrolts may run at once, from one folder or from several, and they
// share the one FileDisk service and its table of drives. The short steps
// (choosing and mounting a letter, the clean-up) run under the machine-wide
// run lock, so they never interleave.

// A FileDisk service left running by a run that ended early (a failed mount)
// holds its driver file, which could then be neither deleted nor written
// again: stops it, waiting a little for it to let go. Does nothing otherwise.
void ReleaseLeftoverDriver();

// Before a mount, under the run lock: the FileDisk files, the drives that
// killed runs left unmounted, a leftover driver released when no drive of any
// run is in its table, the service installed and started from a driver file
// that is ours. On 64-bit Windows, which loads no 32-bit driver, only the
// control tool is written and no service is touched: the tool uses Windows'
// own ISO attach there. Returns why no mount can go ahead (a box's text:
// kavrolt is no administrator, the service could not be made or started), or
// the empty text when it can.
std::wstring PrepareDriverForMount();

// After a mount and after its unmount, under the run lock: while this program
// holds its drive, other runs leave it alone; a drive in the table that no
// live run holds is what a killed run left, and the next mount unmounts it.
// mountOutput, where given, is the mount's own output: the table that the
// tool printed after the mount, looked at instead of a /list of its own.
void HoldMountedDrive(const std::wstring& drive, const std::wstring* mountOutput = nullptr);
void ReleaseMountedDrive();

// Runs the unmount command; the drives left in the driver's table afterwards.
std::vector<std::wstring> UnmountDrive(const std::wstring& drive);

// After an unmount, under the run lock: when no drive of any run is left in the
// driver's table, the service is stopped and removed.
void StopDriverIfLastOut(const std::vector<std::wstring>& drivesLeft);

// The drives in the driver's table ("E:"), as the control tool lists them.
// Nothing when the driver is not running. On 64-bit Windows, where there is no
// driver, the drives of ours that the tool lists: those kavrolt recorded when
// it mounted them (see RecordMountedDrive). stateSeen receives the service's
// state as read for it (0 there).
std::vector<std::wstring> DrivesInTable(std::int32_t* stateSeen = nullptr);

// 64-bit Windows keeps an attached image after the run that attached it has
// ended, and keeps no table of ours: each mount of ours is recorded, machine-
// wide, as the control tool lists it right after the mount, until its unmount.
// A listed drive whose record matches and whose run has ended is what a killed
// run left. Nothing on 32-bit Windows.
std::wstring DriveRecordPath(const std::wstring& drive);
// True when the tool listed drive (the record may still have failed to be written).
bool RecordMountedDrive(const std::wstring& drive, const std::wstring* mountOutput = nullptr);
void ForgetMountedDrive(const std::wstring& drive);

// Whether drive is this program's mount of image: it holds the drive, and a
// driver's table, where one runs, lists the drive with that image. Right
// after the mount, mountOutput is the table as the mount printed it.
bool IsOurMount(const std::wstring& drive, const std::wstring& image, const std::wstring* mountOutput = nullptr);

// At the window's start, under the run lock: the drives that killed runs left
// are unmounted, and the service goes when no drive is left in its table.
void ClearEndedRuns();

// The unmount and the clean-up of a run: the image, the service when no other
// mount needs it, and the FileDisk files unless another run uses them.
void CleanUpAfterMount(const std::wstring& drive);

// ---- File probes, the free drive letter and the argument checks (modMain_arguments.cpp) ----

// The probes never show anything and never raise: every failure inside is false.
bool FileExists(const std::wstring& path);    // a plain file (not hidden, not system) matches path
bool FolderExists(const std::wstring& path);  // a file or a folder (not hidden, not system) matches path
bool CreateFolder(const std::wstring& path);  // the one folder path was made; its parent must exist

// Makes path and every folder above it that is missing, as mkdir -p does:
// true when path is a folder afterwards. The folders it made, outermost
// first, are added to made; on a failure those it made go again.
bool CreateFolders(const std::wstring& path, std::vector<std::wstring>& made);

// A run that ends before its copy removes the destination folders that its
// checks made, where they are still empty.
void RemoveMadeDestination();

// The first drive from C: to Z: that no logical disk uses, or the empty text
// (after telling the user) when all are taken. A WMI failure passes to the caller.
std::wstring NextFreeDrive();

// ProgramFolder as a folder of its own: in a drive's root that is the root
// itself ("C:\"), not the drive's current folder.
std::wstring ProgramFolderAsFolder();

// Set by CheckArguments, read by the unattended run.
extern std::wstring IsoImagePath;
extern std::wstring DestinationFolder;
extern std::wstring MountDrive;

// Checks and normalises the image, destination and drive arguments (the first
// three of the four); refuses with a message and ends the program on a bad one.
// Returns the run they ask for, the fourth argument read too.
UnattendedJob CheckArguments(const std::array<std::wstring, 4>& arguments);

// ---- Tool files, tool command lines and the driver service (modMain_tools.cpp) ----

// One of the three tools the program carries as CUSTOM resources.
struct ToolFile {
    std::int32_t resourceId;
    const wchar_t* extension;  // used only when no full path is given
    const wchar_t* fileName;   // written into ProgramFolder under this name
};
inline constexpr ToolFile FileDiskTool{101, L"EXE", L"filedisk.exe"};
inline constexpr ToolFile FileDiskDriver{102, L"SYS", L"filedisk.sys"};
inline constexpr ToolFile BootExtractTool{103, L"EXE", L"BootExtract.exe"};

// ProgramFolder + "\" + the tool's file name.
std::wstring ToolPath(const ToolFile& tool);

// The paths of our three tools: when the destination is ProgramFolder, the
// image's files of those names never arrive there.
std::vector<std::wstring> ToolPaths();

// True when the file holds exactly the bytes of the CUSTOM resource.
bool FileHoldsResource(const std::wstring& path, std::int32_t resourceId);
// True when the tool's file holds exactly the bytes of its resource.
bool ToolFileIsOurs(const ToolFile& tool);

// Makes sure that the tool's file is ours, writing it again from the resource
// when it is missing or differs; false when it could not be made so.
bool MakeToolReady(const ToolFile& tool);

// Runs one of our tools hidden and waits for it, after making sure that its
// file is ours; the file is held while the tool runs, so that no other run
// deletes or rewrites it meanwhile. A file that is not ours is not started.
modShell::ToolOutcome RunOurTool(const ToolFile& tool, const std::wstring& command);

// Deletes the tool's file unless another run (or the driver) uses it.
void DeleteToolUnlessInUse(const ToolFile& tool);

// Writes one resource to a file; returns the path written, or the empty text after
// showing the "Warning" box when anything failed.
std::wstring GenFileFromRes(std::int32_t resourceId, const std::wstring& resourceType, const std::wstring& extension,
                            const std::wstring& folder, const std::wstring& name, const std::wstring& fullPath);

// GenFileFromRes for one tool at its place in ProgramFolder.
std::wstring WriteToolFile(const ToolFile& tool);

// Deletes and writes again "filedisk.exe" and "filedisk.sys" in ProgramFolder, then
// ends the program with the read-only message when the driver file is not there.
// A file that another run or the loaded driver uses is left as it is (it is
// checked before each start instead); any other failing delete is not caught.
void WriteDriverFiles();

// The command lines given to the FileDisk control tool and to BootExtract.
// A drive is a letter and a colon ("E:").
std::wstring MountCommand(const std::wstring& imagePath, const std::wstring& drive);
std::wstring UnmountCommand(const std::wstring& drive);
std::wstring BootExtractCommand(const std::wstring& drive);
std::wstring ListCommand();

// The control tool's exit code when it refused the image itself.
constexpr std::uint32_t ToolRefusedImage = 3;
// And when Windows refused it a step for want of the administrators' rights.
constexpr std::uint32_t ToolDeniedRights = 4;

// What the last refresh found of the service "FileDisk". Written only by RefreshDriverState;
// DriverState keeps its old value when the service is missing.
extern bool DriverInstalled;
extern std::int32_t DriverState;

// The service's states, as the Service Control Manager numbers them.
constexpr std::int32_t ServiceStopped = 1;
constexpr std::int32_t ServiceStopPending = 3;
constexpr std::int32_t ServiceRunning = 4;

// One call of the Service Control Manager each: 0 or the system's error code.
std::int32_t QueryDriverStatus();  // the current state, or 0 when it cannot be read
std::int32_t QueryDriverConfig();  // 0 when the service exists and its configuration can be read
std::int32_t CreateDriverService();
std::int32_t RemoveDriverService();
std::int32_t StartDriverService();
std::int32_t StopDriverService();

// The driver file that the service "FileDisk" is made from, or the empty text.
std::wstring DriverBinaryPath();

// A handle on the Service Control Manager that nothing uses, held across a
// step's calls: each of them still opens and closes its own, but under Wine
// the first open of the manager makes a new connection to it, about half the
// cost of a call, which a connection held open saves. None when it cannot be
// opened.
platform::ScHandle HoldManagerConnection();

// The driver file that the service is made from: ProgramFolder's, unless that
// folder is on a network share or a mapped or SUBST letter, which the system
// loading the driver does not see; then a copy in the system's temporary folder.
std::wstring DriverServicePath();

// The service as one refresh found it; state keeps the last known value when
// the service is missing.
struct DriverPicture {
    bool installed;
    std::int32_t state;
};
// Asks for the service's configuration and state, keeps them in
// DriverInstalled and DriverState, and returns them.
DriverPicture RefreshDriverState();
// Each returns the error code of the call it made (0 when it made none or the
// call went through).
std::int32_t EnsureDriverInstalled();
std::int32_t EnsureDriverStarted();
std::int32_t EnsureDriverStopped();
std::int32_t EnsureDriverRemoved();

// EnsureDriverInstalled, then EnsureDriverStarted; the first error code. While
// the old service is marked for deletion (a program such as services.msc still
// holds it), both are asked again, for 5 s at most.
std::int32_t InstallAndStartDriver();

// The box wherever Windows refuses a step for want of the administrators' rights.
extern const wchar_t* const AdministratorMessage;
// The box for a service call that failed with code: the administrator box for
// a refusal of rights, else what failed and the system's own words.
std::wstring DriverServiceMessage(std::int32_t code);

}  // namespace modMain
