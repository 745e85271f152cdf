#pragma once
// Start-up, the argument checks and the unattended run, the tool files,
// the driver service, the file probes and the free drive letter.
#include <array>
#include <string>

#include "src/AppError.h"

namespace modMain {

// The first code of the program: chooses the window face or the unattended face.
void Main();

// The report of an error that nothing caught; ends the program.
[[noreturn]] void ReportUncaughtError(const AppError& error);

// The unattended run that follows the argument checks; ends the program.
// bootSwitch is the fourth argument.
void RunUnattended(const std::wstring& bootSwitch);

// ---- File probes, the free drive letter and the argument checks ----

// The probes never show anything and never raise: every failure inside is false.
bool FileExists(const std::wstring& path);    // a plain file (not hidden, not system) matches path
bool FolderExists(const std::wstring& path);  // a file or a folder (not hidden, not system) matches path
bool CreateFolder(const std::wstring& path);  // the one folder path was made; its parent must exist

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
void CheckArguments(const std::array<std::wstring, 4>& arguments);

// ---- end of file probes, the free drive letter and the argument checks ----

}  // namespace modMain
