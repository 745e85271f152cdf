#pragma once
// The process itself: its command line, its folder, and ending it.
#include <string>

namespace platform {

// Everything that follows the program name on the command line.
std::wstring CommandLineText();

// The folder that holds the program file, without a closing backslash
// (a drive root is reported as "C:").
std::wstring ProgramFolder();

// Stops the process here; no further window event runs.
[[noreturn]] void EndProgram(int exitCode);

}  // namespace platform
