#include "src/PlainMessage.h"

#include "platform/msgbox.h"
#include "src/ProgramTitle.h"

void ShowPlainMessage(const std::wstring& text) {
    platform::ShowMessageBox(text, ProgramTitle, platform::MsgButtons::Ok, platform::MsgIcon::None);
}
