#include "tests/fake/fake_mount.h"

#include "platform/app.h"
#include "platform/files.h"
#include "src/AppError.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_probe.h"
#include "tests/fake/fake_process.h"

namespace fake {

ToolsState& Tools() {
    static ToolsState state;
    return state;
}
static Resetter resetTools([] { Tools() = ToolsState{}; });

namespace {

bool StartsWith(const std::wstring& text, const std::wstring& start) { return text.compare(0, start.size(), start) == 0; }

void Start(const std::wstring& commandLine) {
    Tools().commands.push_back(commandLine);
    auto& fs = Files();
    const std::wstring folder = platform::ProgramFolder() + L"\\";
    for (const wchar_t* tool : {L"filedisk.exe ", L"BootExtract.exe "}) {
        if (StartsWith(commandLine, folder + tool) && !fs.Exists(folder + std::wstring(tool, wcslen(tool) - 1)))
            RaiseError(2, L"The system cannot find the file specified.");
    }
    const std::wstring drive = commandLine.substr(commandLine.size() - 2);
    if (StartsWith(commandLine, folder + L"filedisk.exe /mount 1 \"")) {
        if (Tools().mountFails || fs.Exists(drive)) return;
        fs.AddDrive(drive);
        for (const std::wstring& path : Tools().imageTree) fs.AddFile(drive + L"\\" + path);
    } else if (StartsWith(commandLine, folder + L"filedisk.exe /umount ")) {
        fs.drives.erase(fs.Key(drive));
    } else if (StartsWith(commandLine, folder + L"BootExtract.exe ")) {
        std::wstring current = platform::CurrentFolder();
        if (current.back() != L'\\') current += L'\\';
        fs.AddFile(current + L"eltorito_img1_bios.img");
    }
}

}  // namespace

void SimulateTools() { Processes().onStart = Start; }

}  // namespace fake
