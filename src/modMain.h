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

}  // namespace modMain
