// On Windows with the driver running: the drive letter is defined for the
// driver's CD-ROM device, and Windows' CD file system mounts the image there
// on first use.
#include <windows.h>
#include <winioctl.h>

#include "platform/win32/handles.h"
#include "tool/Attacher.h"
#include "tool/ToolError.h"
#include "tools/filedisk/common/FileDiskControl.h"

namespace filedisk {

namespace {

std::wstring DriveText(wchar_t letter) { return std::wstring(1, letter) + L":"; }

std::wstring LinkTarget(wchar_t letter) {
    wchar_t target[MAX_PATH];
    if (QueryDosDeviceW(DriveText(letter).c_str(), target, MAX_PATH) == 0) return {};
    return target;
}

bool RemoveLink(wchar_t letter, const std::wstring& device) {
    return DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE,
                            DriveText(letter).c_str(), device.c_str()) != 0;
}

// Makes the file system let go of the device before the device goes; a
// handle still open in it fails from then on.
void DismountVolume(wchar_t letter) {
    std::wstring volume = L"\\\\.\\" + DriveText(letter);
    win32::FileHandle handle(CreateFileW(volume.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
    if (!handle) return;
    DWORD returned = 0;
    DeviceIoControl(handle.get(), FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
    DeviceIoControl(handle.get(), FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
}

class DriverAttacher : public Attacher {
public:
    std::wstring HelperFor(const MountRequest& request) override {
        return std::wstring(FILEDISK_CD_DEVICE_PREFIX) + request.letter;
    }

    void Attach(const MountRequest& request, const std::wstring& device) override {
        std::wstring drive = DriveText(request.letter);
        if (!DefineDosDeviceW(DDD_RAW_TARGET_PATH, drive.c_str(), device.c_str())) {
            const DWORD error = GetLastError();
            FailWith(error, L"Windows did not define " + drive + L" for the image's device: " + SystemMessage(error));
        }
        // Asking for the volume makes the CD file system mount it now, so a
        // mount that cannot work is told here rather than at first use.
        std::wstring root = drive + L"\\";
        wchar_t fileSystem[MAX_PATH + 1];
        if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem, MAX_PATH + 1)) {
            DWORD error = GetLastError();
            RemoveLink(request.letter, device);
            Fail(L"Windows' CD file system did not mount \"" + request.image + L"\" on " + drive + L": " +
                 SystemMessage(error));
        }
    }

    void Detach(wchar_t letter, const std::wstring& device) override {
        DismountVolume(letter);
        if (LinkTarget(letter) == device && !RemoveLink(letter, device))
            Fail(L"Windows did not remove " + DriveText(letter) + L": " + SystemMessage(GetLastError()));
    }

    // The letter still names our device after the driver was stopped.
    std::wstring FindOrphan(wchar_t letter) override {
        std::wstring device = std::wstring(FILEDISK_CD_DEVICE_PREFIX) + letter;
        return LinkTarget(letter) == device ? device : std::wstring();
    }
};

}  // namespace

std::unique_ptr<Attacher> MakeDriverAttacher() { return std::make_unique<DriverAttacher>(); }

}  // namespace filedisk
