#pragma once
// Start-up, the argument checks and the unattended run, the tool files,
// the driver service, the file probes and the free drive letter.
#include <string>

#include "src/AppError.h"

namespace modMain {

// The first code of the program: chooses the window face or the unattended face.
void Main();

// The report of an error that nothing caught; ends the program.
[[noreturn]] void ReportUncaughtError(const AppError& error);

// ---- File probes, the free drive letter and the argument checks ----

// The probes never show anything and never raise: every failure inside is false.
bool FileExists(const std::wstring& path);    // a plain file (not hidden, not system) matches path
bool FolderExists(const std::wstring& path);  // a file or a folder (not hidden, not system) matches path
bool CreateFolder(const std::wstring& path);  // the one folder path was made; its parent must exist

// ---- end of file probes, the free drive letter and the argument checks ----

}  // namespace modMain
