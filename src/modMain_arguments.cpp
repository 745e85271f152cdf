// The file probes, the free drive letter and the argument checks.
#include "src/modMain.h"

#include <array>
#include <set>
#include <vector>

#include "platform/app.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/probe.h"
#include "platform/runlock.h"
#include "platform/wmi.h"
#include "src/ExitCodes.h"
#include "src/ProgramTitle.h"
#include "src/modHelp.h"
#include "src/modMain_parts.h"
#include "src/modStrings.h"
#include "src/modTrace.h"

namespace modMain {

// Each of the three is filled by its own check below, run in order by CheckArguments, and later
// code reads them instead of the raw arguments.
std::wstring IsoImagePath;
std::wstring DestinationFolder;
std::wstring MountDrive;

namespace {

const wchar_t* const NotFoundSuffix = L" cound not be found.  Please check the path/filename for mistakes.";
const wchar_t* const NotCreatedSuffix =
    L" could not be created, either create it manually or use another destination directory";

// The destination folders that the checks made, outermost first.
std::vector<std::wstring> MadeFolders;

[[noreturn]] void RefuseArgument(const std::wstring& text) {
    RemoveMadeDestination();
    ShowPlainMessage(text);
    platform::EndProgram(ExitRefused);
}

[[noreturn]] void RefuseArgumentWithUsage(const std::wstring& text) {
    RemoveMadeDestination();
    ShowPlainMessage(text);
    modHelp::ShowUsage();
    platform::EndProgram(ExitRefused);
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// How much of a path names where it starts: "C:\", "C:", "\", "\\server\share\", or nothing.
size_t RootLength(const std::wstring& path) {
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        size_t separators = 0, at = 2;
        for (; at < path.size() && separators < 2; ++at)
            if (IsSeparator(path[at])) ++separators;
        return at;
    }
    if (path.size() >= 2 && path[1] == L':') return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
    return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

// A text shorter than start is simply unequal: compare clamps the count to what is there and does
// not throw.
bool BeginsWithText(const std::wstring& text, const std::wstring& start) {
    return text.compare(0, start.size(), start) == 0;
}

// True for "C:" but not for "C:\", which has three characters.
bool IsBareDrive(const std::wstring& text) { return text.size() == 2 && text[1] == L':'; }

void CheckImage(std::wstring image) {
    if (image.size() < 5) RefuseArgumentWithUsage(image + L" isn't a long enough filename to be a valid ISO image!");
    // Windows does not tell ".ISO" from ".iso".
    if (!modStrings::EndsWithIso(image)) RefuseArgumentWithUsage(image + L" isn't a valid iso image!");

    const std::wstring programFolder = platform::ProgramFolder();
    if (image[0] == L'*') {
        image = platform::FirstMatch(programFolder + L"\\*.iso", platform::Listing::Files);
        // Without a match the path would be ProgramFolder itself, where the
        // program file alone would make FileExists true.
        if (image.empty()) {
            IsoImagePath = programFolder + L"\\";
            RefuseArgument(IsoImagePath + NotFoundSuffix);
        }
    }
    if (image.find(L'\\') == std::wstring::npos) image = programFolder + L"\\" + image;
    if (BeginsWithText(image, L".\\")) image = programFolder + image.substr(1);
    IsoImagePath = image;
    if (!FileExists(IsoImagePath)) RefuseArgument(IsoImagePath + NotFoundSuffix);
}

void CheckDestination(const std::wstring& destination) {
    if (destination == L"*") {
        DestinationFolder = ProgramFolderAsFolder();
    } else if (BeginsWithText(destination, L".\\")) {
        DestinationFolder = platform::ProgramFolder() + destination.substr(1);
    } else {
        DestinationFolder = destination;
    }
    if (!FolderExists(DestinationFolder)) {
        const platform::MsgAnswer answer =
            platform::ShowMessageBox(DestinationFolder + L"does not exist.  You you want it to be created for you?",
                                     ProgramTitle, platform::MsgButtons::YesNo, platform::MsgIcon::None);
        if (answer != platform::MsgAnswer::Yes)
            RefuseArgument(L"Operation aborted.  Please use a valid destination directory and try again");
        if (!CreateFolders(DestinationFolder, MadeFolders)) RefuseArgument(DestinationFolder + NotCreatedSuffix);
    }
    if (!FolderExists(DestinationFolder)) RefuseArgument(DestinationFolder + NotCreatedSuffix);
    // FolderExists holds for a file as well; a file cannot take the tree.
    if (!platform::IsExistingFolder(DestinationFolder))
        RefuseArgument(DestinationFolder +
                       L" is a file, not a folder.  Please use a valid destination directory and try again");
}

void CheckDrive(const std::wstring& drive) {
    if (drive == L"*") {
        MountDrive = NextFreeDrive();
        // NextFreeDrive has told the user already; there is nothing to mount on.
        if (MountDrive.empty()) {
            RemoveMadeDestination();
            platform::EndProgram(ExitRunFailed);
        }
    } else if (drive.size() == 1) {
        MountDrive = drive + L":";
    } else if (IsBareDrive(drive)) {
        MountDrive = drive;
    } else {
        RefuseArgumentWithUsage(L"Some went wrong with your extract command...");
    }
}

// A path that cannot be listed, for instance on a drive that is not there, counts as not found
// instead of ending the run with an error.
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

bool CreateFolders(const std::wstring& path, std::vector<std::wstring>& made) {
    std::wstring whole = path;
    while (whole.size() > RootLength(whole) && IsSeparator(whole.back())) whole.pop_back();
    const size_t madeBefore = made.size();
    for (size_t at = RootLength(whole); at <= whole.size(); ++at) {
        if (at < whole.size() && !IsSeparator(whole[at])) continue;
        const std::wstring level = whole.substr(0, at);
        if (level.empty() || IsSeparator(level.back()) || platform::IsExistingFolder(level)) continue;
        if (!CreateFolder(level)) {
            while (made.size() > madeBefore) {
                platform::RemoveEmptyFolder(made.back());
                made.pop_back();
            }
            return false;
        }
        made.push_back(level);
    }
    return platform::IsExistingFolder(whole);
}

void RemoveMadeDestination() {
    // Innermost first; a folder that holds anything now stays, and so do those above it.
    while (!MadeFolders.empty()) {
        if (!platform::RemoveEmptyFolder(MadeFolders.back())) {
            MadeFolders.clear();
            return;
        }
        MadeFolders.pop_back();
    }
}

// Walks from C: to Z: and returns the first letter not in use, so A: and B: are never offered.
// With C: and D: taken the result is "E:". When none is left it tells the user and returns an
// empty string, which the caller must test for.
std::wstring NextFreeDrive() {
    std::set<std::wstring> usedDrives;  // exact, case-sensitive membership
    for (const std::wstring& id : platform::LogicalDiskIds()) usedDrives.insert(id);
    for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) {
        const std::wstring drive{letter, L':'};
        if (usedDrives.count(drive) == 0) return drive;
    }
    ShowPlainMessage(L"There are no available drive letters on this computer.");
    return {};
}

// On Windows "C:" alone means the current folder of that drive, while "C:\" is its root, so a bare
// drive gets the backslash.
std::wstring ProgramFolderAsFolder() {
    const std::wstring folder = platform::ProgramFolder();
    return IsBareDrive(folder) ? folder + L"\\" : folder;
}

UnattendedJob CheckArguments(const std::array<std::wstring, 4>& arguments) {
    {
        const modTrace::Step step("arguments");
        CheckImage(arguments[0]);
        CheckDestination(arguments[1]);
    }
    // From the choice of the letter until the image is mounted on it.
    if (!MountLock) MountLock.reset(platform::TakeRunLock());
    {
        const modTrace::Step step("letter");
        CheckDrive(arguments[2]);
    }
    return {IsoImagePath, DestinationFolder, MountDrive, arguments[3] != L"/boot", arguments[3] != L"/noboot"};
}

}  // namespace modMain
