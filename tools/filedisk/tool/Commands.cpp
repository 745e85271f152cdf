#include "tool/Commands.h"

#include <windows.h>

#include <vector>

#include "platform/win32/handles.h"
#include "tool/Attacher.h"
#include "tool/Console.h"
#include "tool/Control.h"
#include "tool/ToolError.h"
#include "tool/Trace.h"
#include "tools/filedisk/common/IsoImage.h"
#include "tools/filedisk/common/Paths.h"

namespace filedisk {

namespace {

// The way this system mounts: with the driver running, its table and its
// CD-ROM device, and the attacher that makes the drive.
struct Mounting {
    std::optional<Control> control;
    std::unique_ptr<Attacher> attacher;
    bool systemAttach = false;  // Windows' own ISO attach
};

// A 32-bit tool under WOW64 on a 64-bit system.
bool System64Bit() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

Mounting MountingForThisSystem() {
    std::optional<Control> control = Control::TryOpen();
    bool wine = RunningUnderWine();
    switch (ChooseMountWay(wine, control.has_value(), !wine && SystemIsoAvailable(), System64Bit())) {
        case MountWay::Wine:
            return {std::move(control), MakeWineAttacher()};
        case MountWay::WineWithoutDriver:
            return {std::nullopt, MakeWineAttacher()};
        case MountWay::Driver:
            return {std::move(control), MakeDriverAttacher()};
        case MountWay::SystemIso:
            return {std::nullopt, MakeSystemIsoAttacher(), true};
        case MountWay::NotRunning:
            break;
    }
    Refuse(DriverNotRunning);
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

std::wstring FullPath(const std::wstring& path) {
    // The first call returns the size needed with the closing zero, the second the length without
    // it: C:\a.iso gives 9, then 8.
    DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0) RefuseImage(L"cannot use the image path " + Quoted(path) + L": " + SystemMessage(GetLastError()));
    std::vector<wchar_t> full(length);
    length = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
    return std::wstring(full.data(), length);
}

// Refuses anything but a readable file with an ISO 9660 or UDF volume.
void CheckImage(const std::wstring& image) {
    // Folders are sorted out first, because opening one as a file fails with a misleading "access
    // denied". A missing file goes on to CreateFileW, whose error explains it.
    DWORD attributes = GetFileAttributesW(image.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        RefuseImage(Quoted(image) + L" is a folder, not an image file");
    win32::FileHandle file(CreateFileW(image.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) RefuseImage(L"cannot read the image " + Quoted(image) + L": " + SystemMessage(GetLastError()));
    auto readSector = [&file](std::uint32_t sector, unsigned char* buffer) {
        LARGE_INTEGER offset;
        // Widened before the multiplication, so that offsets beyond 4 GB do not wrap.
        offset.QuadPart = static_cast<LONGLONG>(sector) * SectorSize;
        DWORD read = 0;
        // A read at the end of the file succeeds with fewer bytes, so the count has to be compared
        // too.
        return SetFilePointerEx(file.get(), offset, nullptr, FILE_BEGIN) &&
               ReadFile(file.get(), buffer, SectorSize, &read, nullptr) && read == SectorSize;
    };
    LARGE_INTEGER size{};
    GetFileSizeEx(file.get(), &size);
    std::wstring problem = ImageProblem(static_cast<std::uint64_t>(size.QuadPart), readSector);
    if (!problem.empty()) RefuseImage(Quoted(image) + L" " + problem);
}

// Windows' own attach refuses a compressed or encrypted image file with a bare
// system error; said plainly before anything is attached.
void CheckSystemAttachable(const std::wstring& image) {
    DWORD attributes = GetFileAttributesW(image.c_str());
    DWORD volumeFlags = 0;
    std::vector<wchar_t> volume(image.size() + 2);
    if (GetVolumePathNameW(image.c_str(), volume.data(), static_cast<DWORD>(volume.size())))
        GetVolumeInformationW(volume.data(), nullptr, 0, nullptr, nullptr, &volumeFlags, nullptr, 0);
    std::wstring problem =
        SystemAttachProblem(attributes == INVALID_FILE_ATTRIBUTES ? 0 : static_cast<std::uint32_t>(attributes),
                            static_cast<std::uint32_t>(volumeFlags));
    if (!problem.empty()) RefuseImage(Quoted(image) + L" " + problem);
}

// Wine leaves out of GetLogicalDrives the drives that are only links in the
// prefix's dosdevices folder; GetDriveType looks there too.
bool DriveInUse(wchar_t letter) {
    wchar_t root[] = {letter, L':', L'\\', 0};
    // Bit 0 of the mask stands for A, so E: is tested by shifting 4 places.
    return ((GetLogicalDrives() >> (letter - L'A')) & 1u) || GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR;
}

}  // namespace

void MountImage(const Command& command) {
    wchar_t letter = command.drive[0];
    Mounting mounting = MountingForThisSystem();
    MountRequest request{letter, FullPath(command.image)};
    {
        const trace::Step step("image check");
        CheckImage(request.image);
        if (mounting.systemAttach) CheckSystemAttachable(request.image);
    }
    if (DriveInUse(letter) || (mounting.control && mounting.control->Query(letter)))
        Refuse(command.drive + L" is already in use");

    Attacher& attacher = *mounting.attacher;
    std::wstring helper = attacher.HelperFor(request);
    if (!mounting.control) {
        attacher.Attach(request, helper);
        return;
    }
    Control& control = *mounting.control;
    // The entry first: it holds the letter against a second mount meanwhile.
    control.Add(MakeEntry(letter, command.device, request.image, helper));
    try {
        control.OpenImage(letter, request.image);
        attacher.Attach(request, helper);
    } catch (...) {
        // The attach's own error is the one to report.
        try {
            control.Remove(letter);
        } catch (const ToolError&) {
        }
        throw;
    }
}

void UnmountDrive(const Command& command) {
    wchar_t letter = command.drive[0];
    Mounting mounting = MountingForThisSystem();
    Attacher& attacher = *mounting.attacher;
    if (mounting.control) {
        std::optional<FILEDISK_ENTRY> entry = mounting.control->Query(letter);
        if (entry) {
            // Detach comes first: if it throws, the entry and its helper text stay in the table
            // and the unmount can be tried again.
            attacher.Detach(letter, entry->Helper);
            mounting.control->Remove(letter);
            return;
        }
    }
    // Reached when no driver is open or its table does not know the letter.
    std::wstring orphan = attacher.FindOrphan(letter);
    if (orphan.empty()) Refuse(command.drive + L" was not mounted by filedisk");
    attacher.Detach(letter, orphan);
}

void ListDrives() {
    std::optional<Control> control = Control::TryOpen();
    if (control) {
        for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
            if (!control->MayHold(letter)) continue;
            std::optional<FILEDISK_ENTRY> entry = control->Query(letter);
            if (entry) WriteOut(std::wstring(1, letter) + L": " + entry->ImagePath);
        }
        return;
    }
    // Without a driver there is no table: each letter with an image attached
    // the way this system takes, and what was found behind it.
    bool wine = RunningUnderWine();
    MountWay way = ChooseMountWay(wine, false, !wine && SystemIsoAvailable(), System64Bit());
    if (way != MountWay::WineWithoutDriver && way != MountWay::SystemIso) return;
    std::unique_ptr<Attacher> attacher = way == MountWay::SystemIso ? MakeSystemIsoAttacher() : MakeWineAttacher();
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        if (!DriveInUse(letter)) continue;
        std::wstring found = attacher->FindOrphan(letter);
        if (!found.empty()) WriteOut(std::wstring(1, letter) + L": " + found);
    }
}

}  // namespace filedisk
