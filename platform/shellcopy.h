#pragma once
// The shell's own file operation (SHFileOperationA), with its progress dialog and messages.
#include <cstdint>
#include <string>

#include "platform/window.h"

namespace platform {

constexpr std::uint32_t FO_COPY_OPERATION = 2;
constexpr std::uint16_t FOF_NOCONFIRMATION_FLAG = 0x0010;
constexpr std::uint16_t FOF_ALLOWUNDO_FLAG = 0x0040;

// The fields of SHFILEOPSTRUCTA, as plain values. from and to are name lists:
// each name ends with a NUL and the list with an empty name.
struct ShellFileOperationRecord {
    WindowHandle hwnd = 0;
    std::uint32_t wFunc = 0;
    std::wstring pFrom;
    std::wstring pTo;
    std::uint16_t fFlags = 0;
    bool fAnyOperationsAborted = false;
    std::uintptr_t hNameMappings = 0;  // null
    bool hasProgressTitle = false;     // lpszProgressTitle is null unless set
    std::wstring lpszProgressTitle;
};

// Hands the record to the shell (texts in the ANSI code page) and returns when
// the shell has finished, with its result: 0, or the code of what failed (a
// system error code or one of the shell's own). The shell shows every failure
// itself, but some (a path too deep) come back only here.
std::int32_t ShellFileOperation(ShellFileOperationRecord& record);

}  // namespace platform
