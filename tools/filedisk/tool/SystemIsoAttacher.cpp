// On Windows 8 and later when Windows would not load the driver (64-bit
// Windows refuses an unsigned or 32-bit one): Windows' own ISO support, the
// virtual disk API, attaches the image read-only and the tool puts its volume
// on the letter. virtdisk.dll is loaded at run time so that the tool still
// starts where there is none.
#include <windows.h>
#include <winioctl.h>
#include <virtdisk.h>

#include <vector>

#include "platform/win32/handles.h"
#include "platform/win32/systemdlls.h"
#include "tool/Attacher.h"
#include "tool/ToolError.h"
#include "tools/filedisk/common/Paths.h"

namespace filedisk {

namespace {

// VIRTUAL_STORAGE_TYPE_VENDOR_MICROSOFT, whose definition needs a library.
constexpr GUID VendorMicrosoft = {0xEC984AEC, 0xA0F9, 0x47E9, {0x90, 0x1F, 0x71, 0x41, 0x5A, 0x66, 0x34, 0x5B}};
constexpr DWORD VolumeTimeoutMs = 10000;
// With these values a volume is looked for about a hundred times before the wait is given up. The
// timeout message divides VolumeTimeoutMs by 1000, so a value that is not a whole number of
// seconds would be shown rounded down.
constexpr DWORD PollMs = 100;

// decltype only reads the types from the header and does not refer to the functions at link time,
// so the tool gets no import of virtdisk.dll from here.
struct VirtDisk {
    decltype(&::OpenVirtualDisk) open = nullptr;
    decltype(&::AttachVirtualDisk) attach = nullptr;
    decltype(&::DetachVirtualDisk) detach = nullptr;
    decltype(&::GetVirtualDiskPhysicalPath) physicalPath = nullptr;
    decltype(&::GetStorageDependencyInformation) dependencies = nullptr;
};

// Function is deduced from the field passed in, so the address takes on that field's signature. A
// missing export leaves the field null and returns false.
template <typename Function>
bool Resolve(HMODULE module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return function != nullptr;
}

// Loaded once; the library stays for the life of the process.
const VirtDisk* LoadVirtDisk() {
    static VirtDisk api;
    // The initializer of a local static runs once, so a failure is remembered too and later calls
    // do not try again. The chain stops at the first missing function, and a partly filled table
    // is never handed out.
    static bool loaded = [] {
        HMODULE module = win32::LoadSystemLibrary(L"virtdisk.dll");
        return module != nullptr && Resolve(module, "OpenVirtualDisk", api.open) &&
               Resolve(module, "AttachVirtualDisk", api.attach) && Resolve(module, "DetachVirtualDisk", api.detach) &&
               Resolve(module, "GetVirtualDiskPhysicalPath", api.physicalPath) &&
               Resolve(module, "GetStorageDependencyInformation", api.dependencies);
    }();
    return loaded ? &api : nullptr;
}

std::wstring DriveText(wchar_t letter) { return std::wstring(1, letter) + L":"; }
// The mount point functions need the trailing backslash (E:\), while opening the volume as a
// device needs the form without it (\\.\E:).
std::wstring RootOf(wchar_t letter) { return DriveText(letter) + L"\\"; }

// Read access covers what the callers do with the handle: attach read-only, ask for the device
// path and detach. The virtual disk functions return their error code directly, so GetLastError is
// not used here. The caller owns the handle.
win32::KernelHandle OpenIso(const VirtDisk& api, const std::wstring& image) {
    VIRTUAL_STORAGE_TYPE type{VIRTUAL_STORAGE_TYPE_DEVICE_ISO, VendorMicrosoft};
    HANDLE disk = nullptr;
    DWORD error = api.open(&type, image.c_str(), VIRTUAL_DISK_ACCESS_READ, OPEN_VIRTUAL_DISK_FLAG_NONE, nullptr, &disk);
    if (error != ERROR_SUCCESS)
        FailWith(error, L"Windows did not open the image \"" + image + L"\": " + SystemMessage(error));
    return win32::KernelHandle(disk);
}

// The storage number of a device or volume, or false when it has none.
bool DeviceNumberOf(const std::wstring& path, STORAGE_DEVICE_NUMBER& number) {
    // Zero access is enough to query a device and asks for no right to read its contents.
    win32::FileHandle handle(
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    DWORD returned = 0;
    return handle && DeviceIoControl(handle.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number,
                                     &returned, nullptr);
}

// The volume (\\?\Volume{...}\) on the attached disk, "" while there is none.
std::wstring VolumeOn(const STORAGE_DEVICE_NUMBER& disk) {
    // Goes through all volumes of the system and compares storage numbers, because the attach call
    // gives back no volume name.
    wchar_t name[MAX_PATH];
    HANDLE find = FindFirstVolumeW(name, MAX_PATH);
    if (find == INVALID_HANDLE_VALUE) return {};
    std::wstring found;
    do {
        std::wstring volume = name;
        // Both fields must match, since device numbers count separately for each device type: the
        // first CD-ROM and the first hard disk can both be number 0.
        STORAGE_DEVICE_NUMBER number{};
        // The volume's device is opened by its name without the backslash.
        if (DeviceNumberOf(volume.substr(0, volume.size() - 1), number) && number.DeviceType == disk.DeviceType &&
            number.DeviceNumber == disk.DeviceNumber) {
            found = volume;
            break;
        }
    } while (FindNextVolumeW(find, name, MAX_PATH));
    // Reached after a match as well as at the end of the list, so the search handle is closed
    // either way.
    FindVolumeClose(find);
    return found;
}

// The volume can appear some time after the attach call has returned, so it is polled for. The
// disk must already be attached, as it has no physical path before that.
std::wstring WaitForVolume(const VirtDisk& api, HANDLE disk) {
    wchar_t path[MAX_PATH];
    // This size is in bytes, not characters: 520 for 260 wide characters.
    ULONG bytes = sizeof path;
    DWORD error = api.physicalPath(disk, &bytes, path);
    if (error != ERROR_SUCCESS) Fail(L"Windows did not tell the attached image's device: " + SystemMessage(error));
    STORAGE_DEVICE_NUMBER number{};
    if (!DeviceNumberOf(path, number))
        Fail(L"the attached image's device " + std::wstring(path) + L" did not answer: " +
             SystemMessage(GetLastError()));
    DWORD start = GetTickCount();
    for (;;) {
        std::wstring volume = VolumeOn(number);
        if (!volume.empty()) return volume;
        // The unsigned subtraction stays right when the tick counter wraps to zero: from
        // 0xFFFFFFF0 to 0x10 it gives 32 ms. The check follows a look at the volumes, so at least
        // one look is made.
        if (GetTickCount() - start >= VolumeTimeoutMs)
            Fail(L"no volume of the attached image appeared within " + std::to_wstring(VolumeTimeoutMs / 1000) +
                 L" seconds");
        Sleep(PollMs);
    }
}

// Keeps no record of its own. HelperFor is empty, so the image path Detach needs comes from
// FindOrphan, which asks Windows what lies behind the letter. The api_ reference stays valid
// because it refers to a static object.
class SystemIsoAttacher : public Attacher {
public:
    explicit SystemIsoAttacher(const VirtDisk& api) : api_(api) {}

    // Nothing to keep: the system knows the image behind the letter.
    std::wstring HelperFor(const MountRequest&) override { return {}; }

    // Attaches without a drive letter, so that Windows does not pick one itself, then waits for
    // the volume and puts it on the requested letter. Closing the disk handle on return does not
    // detach the image, because its lifetime is permanent.
    void Attach(const MountRequest& request, const std::wstring&) override {
        win32::KernelHandle disk = OpenIso(api_, request.image);
        ATTACH_VIRTUAL_DISK_PARAMETERS parameters{};
        parameters.Version = ATTACH_VIRTUAL_DISK_VERSION_1;
        // Permanent: the image stays attached after this tool ends, until /umount.
        DWORD error = api_.attach(disk.get(), nullptr,
                                  static_cast<ATTACH_VIRTUAL_DISK_FLAG>(ATTACH_VIRTUAL_DISK_FLAG_READ_ONLY |
                                                                        ATTACH_VIRTUAL_DISK_FLAG_NO_DRIVE_LETTER |
                                                                        ATTACH_VIRTUAL_DISK_FLAG_PERMANENT_LIFETIME),
                                  0, &parameters, nullptr);
        if (error != ERROR_SUCCESS)
            FailWith(error, L"Windows did not attach the image \"" + request.image + L"\": " + SystemMessage(error));
        // From here the image would stay attached even after the process ends, so each failure has
        // to detach it explicitly before the error goes on.
        try {
            std::wstring volume = WaitForVolume(api_, disk.get());
            if (!SetVolumeMountPointW(RootOf(request.letter).c_str(), volume.c_str())) {
                // Saved at once, since building the message makes further calls that could change
                // the last error.
                const DWORD refused = GetLastError();
                FailWith(refused, L"Windows did not put the image on " + DriveText(request.letter) + L": " +
                                      SystemMessage(refused));
            }
        } catch (...) {
            api_.detach(disk.get(), DETACH_VIRTUAL_DISK_FLAG_NONE, 0);
            throw;
        }
    }

    // The steps that change nothing come first: the volume name is noted and the image opened
    // while the letter is still in place, so a failure in either leaves the mount as it was.
    void Detach(wchar_t letter, const std::wstring& image) override {
        std::wstring root = RootOf(letter);
        wchar_t volume[MAX_PATH];
        if (!GetVolumeNameForVolumeMountPointW(root.c_str(), volume, MAX_PATH))
            Fail(L"Windows did not name the volume on " + DriveText(letter) + L": " + SystemMessage(GetLastError()));
        win32::KernelHandle disk = OpenIso(api_, image);
        if (!DeleteVolumeMountPointW(root.c_str()))
            Fail(L"Windows did not remove " + DriveText(letter) + L": " + SystemMessage(GetLastError()));
        DWORD error = api_.detach(disk.get(), DETACH_VIRTUAL_DISK_FLAG_NONE, 0);
        if (error != ERROR_SUCCESS) {
            // The letter goes back on the volume because a later unmount finds the image through
            // it; without the letter, FindOrphan would have nothing to open. The detach error is
            // already held in a variable, so this call cannot replace it.
            SetVolumeMountPointW(root.c_str(), volume);
            Fail(L"Windows did not detach the image \"" + image + L"\": " + SystemMessage(error));
        }
    }

    // The ISO image that the system has attached behind the letter.
    std::wstring FindOrphan(wchar_t letter) override {
        std::wstring drive = L"\\\\.\\" + DriveText(letter);
        win32::FileHandle volume(
            CreateFileW(drive.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!volume) return {};
        // The reply has a variable number of entries plus their texts, so room is added beyond the
        // bare structure.
        std::vector<unsigned char> buffer(sizeof(STORAGE_DEPENDENCY_INFO) + 4096);
        // The second attempt is for a reply that did not fit: if 9000 bytes are wanted, the buffer
        // grows to 9000 and the question is asked again. If that is too small as well, the letter
        // is reported as having no image.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Taken anew in each attempt, because resize may move the buffer.
            auto* info = reinterpret_cast<STORAGE_DEPENDENCY_INFO*>(buffer.data());
            // Set before the call, as it tells Windows which entry layout to fill in;
            // Version2Entries below is valid only for this one.
            info->Version = STORAGE_DEPENDENCY_INFO_VERSION_2;
            ULONG used = 0;
            DWORD error = api_.dependencies(volume.get(), GET_STORAGE_DEPENDENCY_FLAG_HOST_VOLUMES,
                                            static_cast<ULONG>(buffer.size()), info, &used);
            if (error == ERROR_INSUFFICIENT_BUFFER && used > buffer.size()) {
                buffer.resize(used);
                continue;
            }
            if (error != ERROR_SUCCESS) return {};
            for (ULONG i = 0; i < info->NumberEntries; ++i) {
                const STORAGE_DEPENDENCY_INFO_TYPE_2& entry = info->Version2Entries[i];
                if (entry.VirtualStorageType.DeviceId == VIRTUAL_STORAGE_TYPE_DEVICE_ISO && entry.HostVolumeName &&
                    entry.DependentVolumeRelativePath)
                    return PathOnVolume(entry.HostVolumeName, entry.DependentVolumeRelativePath);
            }
            return {};
        }
        return {};
    }

private:
    const VirtDisk& api_;
};

}  // namespace

// Answers by actually loading the library, so a virtdisk.dll that lacks one of the functions
// counts as not available.
bool SystemIsoAvailable() { return LoadVirtDisk() != nullptr; }

std::unique_ptr<Attacher> MakeSystemIsoAttacher() {
    const VirtDisk* api = LoadVirtDisk();
    if (api == nullptr) Fail(L"this Windows has no virtual disk API (virtdisk.dll)");
    return std::make_unique<SystemIsoAttacher>(*api);
}

}  // namespace filedisk
