// Start-up and the report of an error that nothing caught. The module's other
// parts: modMain_unattended.cpp, modMain_runs.cpp, modMain_arguments.cpp and
// modMain_tools.cpp.
#include "src/modMain.h"

#include <array>
#include <cstdint>
#include <functional>
#include <utility>

#include "platform/app.h"
#include "platform/msgbox.h"
#include "src/ExitCodes.h"
#include "src/ProgramTitle.h"
#include "src/modHelp.h"
#include "src/modTrace.h"
#include "src/modStrings.h"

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

bool Main(const OwnerWindow& copyOwner) {
    modTrace::At("start");
    modStrings::GetToken(L"", 0, L"", L"");
    const Arguments arguments = TakeArguments();

    if (platform::CommandLineText().empty()) return true;
    if (arguments[0] == L"/?") {
        modHelp::ShowUsage();
        platform::EndProgram(ExitOk);
    }
    RunUnattended(CheckArguments(arguments), copyOwner);
    return false;
}

namespace {
std::function<void()> CleanUpOnError;
}  // namespace

void SetCleanUpAfterMount(std::function<void()> cleanUp) { CleanUpOnError = std::move(cleanUp); }

void ReportUncaughtError(const AppError& error) {
    modTrace::UncaughtError(error.number, error.description);
    // An image mounted at this point would otherwise stay mounted, its letter
    // taken and the service running. Taken out first: a failure inside the
    // clean-up must not start it again.
    if (const std::function<void()> cleanUp = std::exchange(CleanUpOnError, nullptr)) {
        try {
            cleanUp();
        } catch (const AppError&) {
        }
    }
    platform::DropPendingQuit();
    platform::ShowMessageBox(L"Run-time error '" + std::to_wstring(error.number) + L"':\r\n\r\n" + error.description,
                             ProgramTitle, platform::MsgButtons::Ok, platform::MsgIcon::Error);
    platform::EndProgram(ExitUncaughtError);
}

}  // namespace modMain
