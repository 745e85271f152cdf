#include "src/modMain.h"

#include <array>

#include "platform/app.h"
#include "platform/msgbox.h"
#include "platform/probe.h"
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

// ---- File probes, the free drive letter and the argument checks ----

namespace {

bool ListingFinds(const std::wstring& path, platform::Listing listing) {
    try {
        return !platform::FirstMatch(path, listing).empty();
    } catch (const AppError&) {
        return false;
    }
}

}  // namespace

bool FileExists(const std::wstring& path) { return ListingFinds(path, platform::Listing::Files); }

bool FolderExists(const std::wstring& path) { return ListingFinds(path, platform::Listing::FilesAndFolders); }

bool CreateFolder(const std::wstring& path) {
    try {
        platform::MakeFolder(path);
        return true;
    } catch (const AppError&) {
        return false;
    }
}

// ---- end of file probes, the free drive letter and the argument checks ----

}  // namespace modMain
