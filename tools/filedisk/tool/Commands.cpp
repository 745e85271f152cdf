#include "tool/Commands.h"

#include <windows.h>

#include <vector>

#include "platform/win32/handles.h"
#include "tool/Attacher.h"
#include "tool/Control.h"
#include "tool/ToolError.h"
#include "tools/filedisk/common/IsoImage.h"

namespace filedisk {

namespace {

std::unique_ptr<Attacher> AttacherForThisSystem() {
    return RunningUnderWine() ? MakeWineAttacher() : MakeWindowsAttacher();
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

std::wstring FullPath(const std::wstring& path) {
    DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0) Refuse(L"cannot use the image path " + Quoted(path) + L": " + SystemMessage(GetLastError()));
    std::vector<wchar_t> full(length);
    length = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
    return std::wstring(full.data(), length);
}

// Refuses anything but a readable file with an ISO 9660 volume descriptor set.
void CheckImage(const std::wstring& image) {
    DWORD attributes = GetFileAttributesW(image.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        Refuse(Quoted(image) + L" is a folder, not an image file");
    win32::FileHandle file(CreateFileW(image.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) Refuse(L"cannot read the image " + Quoted(image) + L": " + SystemMessage(GetLastError()));
    auto readSector = [&file](std::uint32_t sector, unsigned char* buffer) {
        LARGE_INTEGER offset;
        offset.QuadPart = static_cast<LONGLONG>(sector) * SectorSize;
        DWORD read = 0;
        return SetFilePointerEx(file.get(), offset, nullptr, FILE_BEGIN) &&
               ReadFile(file.get(), buffer, SectorSize, &read, nullptr) && read == SectorSize;
    };
    if (!ReadIsoVolume(readSector).valid) Refuse(Quoted(image) + L" is not an ISO 9660 image");
}

// Wine leaves out of GetLogicalDrives the drives that are only links in the
// prefix's dosdevices folder; GetDriveType looks there too.
bool DriveInUse(wchar_t letter) {
    wchar_t root[] = {letter, L':', L'\\', 0};
    return ((GetLogicalDrives() >> (letter - L'A')) & 1u) || GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR;
}

}  // namespace

void MountImage(const Command& command) {
    wchar_t letter = command.drive[0];
    Control control = Control::Open();
    MountRequest request{letter, FullPath(command.image)};
    CheckImage(request.image);
    if (DriveInUse(letter) || control.Query(letter)) Refuse(command.drive + L" is already in use");

    std::unique_ptr<Attacher> attacher = AttacherForThisSystem();
    std::wstring helper = attacher->HelperFor(request);
    // The entry first: it holds the letter against a second mount meanwhile.
    control.Add(MakeEntry(letter, command.device, request.image, helper));
    try {
        attacher->Attach(request, helper);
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
    Control control = Control::Open();
    std::optional<FILEDISK_ENTRY> entry = control.Query(letter);
    if (!entry) Refuse(command.drive + L" was not mounted by filedisk");
    AttacherForThisSystem()->Detach(letter, entry->Helper);
    control.Remove(letter);
}

}  // namespace filedisk
