#include "src/modMain.h"

#include <array>

#include "platform/app.h"
#include "platform/msgbox.h"
#include "src/ExitCodes.h"
#include "src/ProgramTitle.h"
#include "src/modHelp.h"
#include "src/modStrings.h"
#include "ui/frmMain.h"

namespace modMain {

namespace {

using Arguments = std::array<std::wstring, 4>;

Arguments TakeArguments() {
    Arguments arguments;
    for (std::int16_t n = 1; n <= 4; ++n) {
        arguments[static_cast<size_t>(n - 1)] = modStrings::GetToken(platform::CommandLineText(), n, L" ", L"\"");
    }
    return arguments;
}

}  // namespace

void Main() {
    modStrings::GetToken(L"", 0, L"", L"");
    const Arguments arguments = TakeArguments();

    if (platform::CommandLineText().empty()) {
        frmMain::Show();
        return;
    }
    if (arguments[0] == L"/?") {
        modHelp::ShowUsage();
        platform::EndProgram(ExitOk);
    }
    platform::EndProgram(ExitOk);
}

void ReportUncaughtError(const AppError& error) {
    platform::ShowMessageBox(L"Run-time error '" + std::to_wstring(error.number) + L"':\r\n\r\n" + error.description,
                             ProgramTitle, platform::MsgButtons::Ok, platform::MsgIcon::Error);
    platform::EndProgram(ExitUncaughtError);
}

}  // namespace modMain
