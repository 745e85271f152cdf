#include "platform/msgbox.h"

#include <windows.h>

namespace platform {

MsgAnswer ShowMessageBox(const std::wstring& text, const std::wstring& title, MsgButtons buttons, MsgIcon icon) {
    UINT style = buttons == MsgButtons::YesNo ? MB_YESNO : MB_OK;
    if (icon == MsgIcon::Error) style |= MB_ICONERROR;
    switch (MessageBoxW(GetActiveWindow(), text.c_str(), title.c_str(), style)) {
        case IDYES:
            return MsgAnswer::Yes;
        case IDNO:
            return MsgAnswer::No;
        default:
            return MsgAnswer::Ok;
    }
}

void DropPendingQuit() {
    MSG quit;
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

}  // namespace platform
