#include "src/modCopy.h"

#include "platform/shellcopy.h"
#include "ui/frmMain.h"

namespace modCopy {

void CopyTree(const std::wstring& source, const std::wstring& destination) {
    platform::ShellFileOperationRecord record;
    record.hwnd = frmMain::Handle();
    record.wFunc = platform::FO_COPY_OPERATION;
    record.pFrom = source + std::wstring(2, L'\0');
    record.pTo = destination + std::wstring(2, L'\0');
    record.fFlags = platform::FOF_NOCONFIRMATION_FLAG | platform::FOF_ALLOWUNDO_FLAG;
    record.fAnyOperationsAborted = false;
    record.hNameMappings = 0;
    record.hasProgressTitle = false;
    platform::ShellFileOperation(record);
}

}  // namespace modCopy
