// Under Wine: the host's FUSE ISO file system (fuseiso) serves the image's
// tree read-only at a mount point of its own, and Wine's mount manager makes
// a CD-ROM drive of it, with the image file as the drive's raw device.
#include <windows.h>
#include <winioctl.h>

#include <string>
#include <vector>

#include "platform/win32/handles.h"
#include "tool/Attacher.h"
#include "tool/ToolError.h"
#include "tool/WineHost.h"
#include "tools/filedisk/common/MountList.h"

namespace filedisk {

namespace {

// Wine's extension of the mount manager's control codes (ddk/mountmgr.h).
constexpr DWORD MountMgrDefineUnixDrive = CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr ULONG MountMgrFsTypeIso9660 = 3;

struct MountMgrUnixDrive {
    ULONG size;
    ULONG type;
    ULONG fs_type;
    DWORD serial;
    ULONGLONG unix_dev;
    WCHAR letter;
    USHORT mount_point_offset;  // from the start of this record; 0: none
    USHORT device_offset;
    USHORT label_offset;
};

// How long the host gets to mount or unmount the tree, and how often we look.
constexpr DWORD HelperTimeoutMs = 10000;
constexpr DWORD PollMs = 50;
// A busy tree is asked again this often while the time-out runs.
constexpr DWORD UnmountRetryMs = 1000;

std::wstring DriveText(wchar_t letter) { return std::wstring(1, letter) + L":"; }

bool IsMounted(const std::string& mountPoint) {
    return HasMountOf(wine::ReadUnixFile("/proc/self/mounts"), HelperFsName(mountPoint));
}

// Polls until done() or the time-out; true when done() came first.
template <typename Done>
bool WaitFor(Done done, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        if (done()) return true;
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(PollMs);
    }
}

// Defines the drive, or with no mount point undefines it. Returns 0 or the error.
DWORD CallMountManager(wchar_t letter, UINT type, const std::string& mountPoint, const std::string& device) {
    std::vector<char> record(sizeof(MountMgrUnixDrive));
    auto append = [&record](const std::string& text) -> USHORT {
        if (text.empty()) return 0;
        USHORT offset = static_cast<USHORT>(record.size());
        record.insert(record.end(), text.begin(), text.end());
        record.push_back('\0');
        return offset;
    };
    USHORT mountPointOffset = append(mountPoint);
    USHORT deviceOffset = append(device);
    MountMgrUnixDrive drive{};
    drive.size = static_cast<ULONG>(record.size());
    drive.type = type;
    drive.fs_type = MountMgrFsTypeIso9660;
    drive.letter = static_cast<WCHAR>(letter - L'A' + L'a');
    drive.mount_point_offset = mountPointOffset;
    drive.device_offset = deviceOffset;
    memcpy(record.data(), &drive, sizeof drive);

    win32::FileHandle manager(CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!manager) return GetLastError();
    DWORD returned = 0;
    if (!DeviceIoControl(manager.get(), MountMgrDefineUnixDrive, record.data(), static_cast<DWORD>(record.size()),
                         nullptr, 0, &returned, nullptr))
        return GetLastError();
    return 0;
}

class WineAttacher : public Attacher {
public:
    std::wstring HelperFor(const MountRequest& request) override {
        wchar_t temp[MAX_PATH + 1];
        DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        if (length == 0 || length > MAX_PATH) Fail(L"cannot find the folder for temporary files");
        // One mount point per drive letter: a letter holds one image at a time.
        std::wstring folder = std::wstring(temp, length) + L"filedisk-" + std::wstring(1, request.letter);
        return wine::FromUtf8(wine::UnixName(folder));
    }

    void Attach(const MountRequest& request, const std::wstring& helper) override {
        std::string mountPoint = ToUtf8(helper);
        if (IsMounted(mountPoint)) Fail(L"something is mounted at " + helper + L" already");
        std::string fuseiso = wine::FindUnixProgram("fuseiso");
        if (fuseiso.empty()) Fail(L"fuseiso is not installed; under Wine it serves the image's files");
        // Without it fuseiso fails where we cannot see, and only the time-out would tell.
        if (!wine::UnixPathExists("/dev/fuse")) Fail(L"the host has no /dev/fuse, which fuseiso needs");
        std::string image = wine::UnixName(request.image);

        // -p: fuseiso makes the mount point and removes it when it ends, so the
        // folder going away tells that the helper is gone. -n: no ~/.mtab.fuseiso.
        // It puts itself in the background, out of reach of our own end.
        std::string errorLog = mountPoint + ".log";
        wine::StartUnixProgram(
            {fuseiso, "-n", "-p", "-c", "UTF-8", image, mountPoint, "-o", "ro,fsname=" + HelperFsName(mountPoint)},
            errorLog);
        bool mounted = WaitFor([&] { return IsMounted(mountPoint); }, HelperTimeoutMs);
        std::string why = wine::FirstLine(errorLog);
        wine::DeleteUnixFile(errorLog);
        if (!mounted) {
            Fail(L"fuseiso did not mount \"" + request.image + L"\" within " + Seconds(HelperTimeoutMs) +
                 (why.empty() ? L"" : L" (" + wine::FromUtf8(why) + L")"));
        }

        DWORD error = CallMountManager(request.letter, DRIVE_CDROM, mountPoint, image);
        if (error != 0) {
            Unmount(mountPoint);
            Fail(L"Wine's mount manager did not define " + DriveText(request.letter) + L": " + SystemMessage(error));
        }
    }

    void Detach(wchar_t letter, const std::wstring& helper) override {
        // Type unknown with no mount point: both of the drive's links go.
        DWORD error = CallMountManager(letter, DRIVE_UNKNOWN, {}, {});
        // The mount manager leaves the letter's own link behind, which keeps
        // the letter counted as used.
        wchar_t target[MAX_PATH];
        std::wstring drive = DriveText(letter);
        if (error == 0 && QueryDosDeviceW(drive.c_str(), target, MAX_PATH) != 0 &&
            !DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_RAW_TARGET_PATH, drive.c_str(), nullptr))
            error = GetLastError();
        bool unmounted = Unmount(ToUtf8(helper));
        if (error != 0)
            Fail(L"Wine's mount manager did not remove " + DriveText(letter) + L": " + SystemMessage(error));
        if (!unmounted)
            Fail(L"the image's files at " + helper + L" were not unmounted within " + Seconds(HelperTimeoutMs));
    }

private:
    // Unmounts the tree and waits for fuseiso to end; false on the time-out.
    static bool Unmount(const std::string& mountPoint) {
        std::string fusermount = wine::FindUnixProgram("fusermount");
        if (fusermount.empty()) fusermount = wine::FindUnixProgram("fusermount3");
        if (fusermount.empty()) Fail(L"fusermount is not installed; under Wine it unmounts the image's files");

        DWORD start = GetTickCount();
        DWORD lastAsked = 0;
        bool asked = false;
        while (IsMounted(mountPoint)) {
            DWORD now = GetTickCount();
            if (now - start >= HelperTimeoutMs) return false;
            if (!asked || now - lastAsked >= UnmountRetryMs) {
                wine::StartUnixProgram({fusermount, "-u", "-q", mountPoint});
                asked = true;
                lastAsked = now;
            }
            Sleep(PollMs);
        }
        // fuseiso removes its mount point as it ends.
        DWORD left = HelperTimeoutMs - (GetTickCount() - start);
        if (WaitFor([&] { return !wine::UnixPathExists(mountPoint); }, left > HelperTimeoutMs ? 0 : left)) return true;
        // Not ours to wait for any longer: a folder left by a helper that died.
        return RemoveDirectoryW(wine::DosName(mountPoint).c_str()) != 0;
    }

    static std::string ToUtf8(const std::wstring& text) {
        int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
        std::string utf8(static_cast<size_t>(bytes), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], bytes, nullptr, nullptr);
        return utf8;
    }

    static std::wstring Seconds(DWORD ms) { return std::to_wstring(ms / 1000) + L" seconds"; }
};

}  // namespace

std::unique_ptr<Attacher> MakeWineAttacher() { return std::make_unique<WineAttacher>(); }

}  // namespace filedisk
