#pragma once
// What a failing step of the control tool throws: the exit code and the one
// line that tells the user why.
#include <string>

namespace filedisk {

enum ToolExit : int {
    ToolOk = 0,
    ToolRefused = 1,       // bad input or a state that forbids the command; nothing changed
    ToolFailed = 2,        // the command was tried and did not come through
    ToolImageRefused = 3,  // the image itself cannot be mounted (unreadable, a folder, no CD image); nothing changed
    ToolDenied = 4,        // Windows refused a step for want of the administrators' rights; nothing stayed changed
};

struct ToolError {
    int exitCode;
    std::wstring message;
};

[[noreturn]] inline void Refuse(std::wstring message) { throw ToolError{ToolRefused, std::move(message)}; }
// The image is at fault, not the drive or the system: the caller can tell the user so.
[[noreturn]] inline void RefuseImage(std::wstring message) { throw ToolError{ToolImageRefused, std::move(message)}; }
[[noreturn]] inline void Fail(std::wstring message) { throw ToolError{ToolFailed, std::move(message)}; }
// Fail, told apart where Windows refused the step for want of rights (access
// denied, a privilege not held), so that the caller can say what is missing.
[[noreturn]] inline void FailWith(unsigned long error, std::wstring message) {
    const bool denied = error == 5 /* ERROR_ACCESS_DENIED */ || error == 1314 /* ERROR_PRIVILEGE_NOT_HELD */;
    throw ToolError{denied ? ToolDenied : ToolFailed, std::move(message)};
}

// The system's description of a last-error code, on one line.
std::wstring SystemMessage(unsigned long code);

}  // namespace filedisk
