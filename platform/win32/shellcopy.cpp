#include "platform/shellcopy.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/win32/text.h"

namespace platform {

std::int32_t ShellFileOperation(ShellFileOperationRecord& record) {
    // The lists carry their own closing NULs; the conversion keeps them.
    std::string from = win32::ToAnsi(record.pFrom);
    std::string to = win32::ToAnsi(record.pTo);
    std::string title = win32::ToAnsi(record.lpszProgressTitle);
    SHFILEOPSTRUCTA operation{};
    operation.hwnd = reinterpret_cast<HWND>(record.hwnd);
    operation.wFunc = record.wFunc;
    operation.pFrom = from.c_str();
    operation.pTo = to.c_str();
    operation.fFlags = record.fFlags;
    operation.fAnyOperationsAborted = record.fAnyOperationsAborted ? TRUE : FALSE;
    operation.hNameMappings = reinterpret_cast<LPVOID>(record.hNameMappings);
    operation.lpszProgressTitle = record.hasProgressTitle ? title.c_str() : nullptr;
    const int result = SHFileOperationA(&operation);
    record.fAnyOperationsAborted = operation.fAnyOperationsAborted != FALSE;
    return result;
}

}  // namespace platform
