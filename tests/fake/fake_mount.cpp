/*
 * Plays the command-line tools for tests: SimulateTools installs Start as the handler that runs
 * when a fake process starts. Start splits the command line, then changes the fake file system and
 * the mount table held in Tools(), and scripts the exit code and output that the caller will read
 * from that process. TableLines renders the same table for mounts, unmounts and listings, so the
 * three agree on its format.
 */
#include "tests/fake/fake_mount.h"

#include <algorithm>
#include <utility>

#include "platform/app.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/fullpath.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_probe.h"
#include "tests/fake/fake_process.h"
#include "tests/fake/fake_scm.h"
#include "tests/fake/fake_shellcopy.h"
#include "tests/fake/fake_system.h"

namespace fake {

ToolsState& Tools() {
    static ToolsState state;
    return state;
}
// Assigning a fresh state also restores the default image tree and clears every scripted refusal.
static Resetter resetTools([] { Tools() = ToolsState{}; });

namespace {

bool StartsWith(const std::wstring& text, const std::wstring& start) {
    return text.compare(0, start.size(), start) == 0;
}

// The program's path, quoted or not, and the arguments after it.
std::pair<std::wstring, std::wstring> SplitProgram(const std::wstring& commandLine) {
    // The arguments keep their leading blank in both forms, which is why the texts Start compares
    // them with begin with one: filedisk.exe /list gives " /list".
    if (!commandLine.empty() && commandLine[0] == L'"') {
        const size_t close = commandLine.find(L'"', 1);
        return {commandLine.substr(1, close - 1), commandLine.substr(close + 1)};
    }
    const size_t blank = commandLine.find(L' ');
    return {commandLine.substr(0, blank), commandLine.substr(blank)};
}

}  // namespace

std::wstring TableLines() {
    const auto service = Scm().services.find(L"FileDisk");
    const bool running = service != Scm().services.end() && service->second.state == 4;
    // On 64-bit Windows the service does not matter, so the table is shown there even when it is
    // stopped.
    if (Tools().listNeedsRunningService && !running && !System().is64Bit) return L"";
    std::wstring lines;
    // Other runs' drives come before ours. A drive with no recorded image gets a fixed path, so it
    // prints as "F: C:\images\x.iso".
    for (const auto* drives : {&Tools().otherMounts, &Tools().mounted})
        for (const std::wstring& mounted : *drives) {
            const auto image = Tools().images.find(mounted);
            lines += mounted + L" " + (image == Tools().images.end() ? L"C:\\images\\x.iso" : image->second) + L"\r\n";
        }
    return lines;
}

namespace {

void Start(const std::wstring& commandLine) {
    // Listings are only counted, so tests can compare commands without regard to how often the
    // table was queried. The size test keeps the subtraction from wrapping around on short texts.
    if (commandLine.size() > 6 && commandLine.compare(commandLine.size() - 6, 6, L" /list") == 0)
        ++Tools().listings;
    else
        Tools().commands.push_back(commandLine);
    auto& fs = Files();
    const auto [program, arguments] = SplitProgram(commandLine);
    const std::wstring folder = platform::ProgramFolder() + L"\\";
    // This comes after the logging, so an attempt to start a tool that is not there still shows up
    // in commands.
    if (!fs.Exists(program)) RaiseError(2, L"The system cannot find the file specified.");
    // The mount and umount branches rely on the drive being the last two characters of the command
    // line, as in "... E:".
    const std::wstring drive = commandLine.substr(commandLine.size() - 2);
    auto& tools = Tools();
    if (program == folder + L"filedisk.exe" && StartsWith(arguments, L" /mount 1 \"")) {
        // The refusals are tried in a fixed order: imageRefusal wins over mountDenied, which wins
        // over mountFails. Each returns before the file system or the table is touched.
        if (!tools.imageRefusal.empty()) {
            ProcessBeingStarted().exitCodeReads = {3u};
            OutputOfProcessBeingStarted().standardError = L"filedisk: " + tools.imageRefusal + L"\r\n";
            return;
        }
        if (tools.mountDenied) {
            ProcessBeingStarted().exitCodeReads = {4u};
            OutputOfProcessBeingStarted().standardError = L"filedisk: Windows did not put the image on " + drive +
                                                          L": Access is denied.\r\n";
            return;
        }
        // A letter already in use fails like a scripted failure, with exit code 1 and no text.
        if (tools.mountFails || fs.Exists(drive)) {
            ProcessBeingStarted().exitCodeReads = {1u};
            return;
        }
        // Added by itself so that an empty imageTree still yields a drive.
        fs.AddDrive(drive);
        for (const std::wstring& path : tools.imageTree) fs.AddFile(drive + L"\\" + path);
        tools.mounted.push_back(drive);
        const size_t imageStart = arguments.find(L'"') + 1;
        // The table holds the image's full path, as the real tool's does.
        tools.images[drive] =
            platform::FullPathName(arguments.substr(imageStart, arguments.find(L'"', imageStart) - imageStart));
        if (!tools.mountPrintsNoTable) OutputOfProcessBeingStarted().standardOutput = TableLines();
    } else if (program == folder + L"filedisk.exe" && StartsWith(arguments, L" /umount ")) {
        if (tools.umountFails) {
            ProcessBeingStarted().exitCodeReads = {2u};
            return;
        }
        fs.drives.erase(fs.Key(drive));
        // The drive may stand in either list, so a test can unmount another run's drive too. One
        // that is in neither still ends without an error.
        for (auto* drives : {&tools.mounted, &tools.otherMounts})
            drives->erase(std::remove(drives->begin(), drives->end(), drive), drives->end());
        OutputOfProcessBeingStarted().standardOutput = TableLines();
    } else if (program == folder + L"filedisk.exe" && arguments == L" /list") {
        OutputOfProcessBeingStarted().standardOutput = TableLines();
    } else if (program == folder + L"BootExtract.exe") {
        std::wstring current = platform::CurrentFolder();
        if (current.back() != L'\\') current += L'\\';
        // The image is written whatever bootExtractExit says, so a scripted failure leaves this
        // file behind as well.
        fs.AddFile(current + L"eltorito_img1_bios.img");
        ProcessBeingStarted().exitCodeReads = {tools.bootExtractExit};
        OutputOfProcessBeingStarted().standardError = tools.bootExtractError;
    }
}

}  // namespace

void SimulateTools() {
    Processes().onStart = Start;
    ShellCopies().simulate = true;
}

}  // namespace fake
