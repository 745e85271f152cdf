// Under Wine: our own FUSE server on the host (kavrolt-isofs) serves the
// image's tree read-only at a mount point of its own, and Wine's mount
// manager makes a CD-ROM drive of it, with the image's bytes (served by the
// server too) as the drive's raw device.
#include <windows.h>
#include <winioctl.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/handles.h"
#include "tool/Attacher.h"
#include "tool/ToolError.h"
#include "tool/Trace.h"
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
// The mount appears a few milliseconds after the server starts; a short poll
// lets the tool end before the caller's next look at it (kavrolt looks every
// 100 ms), and a look costs well under a millisecond.
constexpr DWORD HelperTimeoutMs = 10000;
constexpr DWORD PollMs = 5;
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
DWORD CallMountManager(wchar_t letter, UINT type, const std::string& mountPoint, const std::string& device,
                       const std::wstring& label = {}) {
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
    USHORT labelOffset = 0;
    if (!label.empty()) {
        // The label is UTF-16, aligned for it.
        if (record.size() % 2) record.push_back('\0');
        labelOffset = static_cast<USHORT>(record.size());
        const char* bytes = reinterpret_cast<const char*>(label.c_str());
        record.insert(record.end(), bytes, bytes + (label.size() + 1) * sizeof(wchar_t));
    }
    MountMgrUnixDrive drive{};
    drive.size = static_cast<ULONG>(record.size());
    drive.type = type;
    drive.fs_type = MountMgrFsTypeIso9660;
    drive.letter = static_cast<WCHAR>(letter - L'A' + L'a');
    drive.mount_point_offset = mountPointOffset;
    drive.device_offset = deviceOffset;
    drive.label_offset = labelOffset;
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
        std::string server = FindServer();
        // Without it the server fails where we cannot see, and only the time-out would tell.
        if (!wine::UnixPathExists("/dev/fuse")) Fail(L"the host has no /dev/fuse, which kavrolt-isofs needs");
        // The drive letter is free (checked before), so a mount of ours here
        // is what a run that was killed left behind.
        if (IsMounted(mountPoint) && !Unmount(mountPoint)) Fail(L"something is mounted at " + helper + L" already");
        RemoveSideFiles(mountPoint);
        std::string image = wine::UnixName(request.image);

        // The server makes the mount point and removes it when it ends, so the
        // folder going away tells that it is gone. It puts itself in the
        // background once the tree is mounted, out of reach of our own end.
        std::string errorLog = mountPoint + ".log";
        std::optional<trace::Step> serverStep(std::in_place, "server");
        wine::StartUnixProgram(
            {server, "--fsname", HelperFsName(mountPoint), "--label-file", LabelFile(mountPoint), image, mountPoint},
            errorLog);
        // It reads the whole tree first; an image it cannot serve ends it with
        // its reason in the log, and no mount comes.
        bool mounted =
            WaitFor([&] { return IsMounted(mountPoint) || !wine::FirstLine(errorLog).empty(); }, HelperTimeoutMs);
        mounted = IsMounted(mountPoint);
        std::string why = wine::FirstLine(errorLog);
        std::wstring label = wine::FromUtf8(wine::ReadUnixFile(LabelFile(mountPoint)));
        if (!mounted) {
            RemoveSideFiles(mountPoint);
            // The server names the image first when the image itself is what it cannot serve.
            std::string imageFault = "kavrolt-isofs: " + image + ": ";
            if (why.compare(0, imageFault.size(), imageFault) == 0)
                RefuseImage(L"\"" + request.image + L"\" cannot be read: " +
                            wine::FromUtf8(why.substr(imageFault.size())));
            Fail(L"kavrolt-isofs did not mount \"" + request.image + L"\"" +
                 (why.empty() ? L" within " + Seconds(HelperTimeoutMs) : L" (" + wine::FromUtf8(why) + L")"));
        }
        RemoveSideFiles(mountPoint);
        serverStep.reset();
        std::optional<trace::Step> step(std::in_place, "root check");
        if (!RootLists(helper)) {
            Unmount(mountPoint);
            Fail(L"the image's files at " + helper + L" do not list");
        }

        // The device is the server's copy of the image's bytes inside the
        // mount: Wine looks up a drive's label through the drive that holds
        // its device, which for the image file itself would be another one.
        step.emplace("drive");
        DWORD error = CallMountManager(request.letter, DRIVE_CDROM, mountPoint, mountPoint + "/kavrolt:image", label);
        if (error != 0) {
            Unmount(mountPoint);
            Fail(L"Wine's mount manager did not define " + DriveText(request.letter) + L": " + SystemMessage(error));
        }
    }

    void Detach(wchar_t letter, const std::wstring& helper) override {
        // Type unknown with no mount point: both of the drive's links go.
        std::optional<trace::Step> step(std::in_place, "drive");
        DWORD error = CallMountManager(letter, DRIVE_UNKNOWN, {}, {});
        // The mount manager leaves the letter's own link behind, which keeps
        // the letter counted as used.
        wchar_t target[MAX_PATH];
        std::wstring drive = DriveText(letter);
        if (error == 0 && QueryDosDeviceW(drive.c_str(), target, MAX_PATH) != 0 &&
            !DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_RAW_TARGET_PATH, drive.c_str(), nullptr))
            error = GetLastError();
        step.emplace("server end");
        bool unmounted = Unmount(ToUtf8(helper));
        RemoveSideFiles(ToUtf8(helper));
        step.reset();
        if (error != 0)
            Fail(L"Wine's mount manager did not remove " + DriveText(letter) + L": " + SystemMessage(error));
        if (!unmounted)
            Fail(L"the image's files at " + helper + L" were not unmounted within " + Seconds(HelperTimeoutMs));
    }

    std::wstring FindOrphan(wchar_t letter) override {
        // Our file-system name at this letter's own mount point: nothing else
        // mounts there under that name.
        std::wstring helper = HelperFor(MountRequest{letter, {}});
        return IsMounted(ToUtf8(helper)) ? helper : std::wstring();
    }

private:
    // The server: KAVROLT_ISOFS when the user sets it, else where the
    // installation puts it. Never next to the tool: that folder can receive an
    // image's files.
    static std::string FindServer() {
        wchar_t value[4096];
        DWORD length = GetEnvironmentVariableW(L"KAVROLT_ISOFS", value, 4096);
        if (length > 0 && length < 4096) {
            std::string path = ToUtf8(std::wstring(value, length));
            if (!wine::UnixPathExists(path))
                Fail(L"KAVROLT_ISOFS names " + std::wstring(value, length) + L", which does not exist");
            return path;
        }
        for (const char* path : {"/usr/local/lib/kavrolt/kavrolt-isofs", "/usr/lib/kavrolt/kavrolt-isofs",
                                 "/usr/local/bin/kavrolt-isofs", "/usr/bin/kavrolt-isofs"})
            if (wine::UnixPathExists(path)) return path;
        Fail(
            L"kavrolt-isofs is not installed (it serves the image's files under Wine; "
            L"install it, or set KAVROLT_ISOFS to its unix path)");
    }

    static std::string LabelFile(const std::string& mountPoint) { return mountPoint + ".label"; }

    static void RemoveSideFiles(const std::string& mountPoint) {
        for (const std::string& file : {mountPoint + ".log", LabelFile(mountPoint)})
            if (wine::UnixPathExists(file)) wine::DeleteUnixFile(file);
    }

    static bool RootLists(const std::wstring& helper) {
        WIN32_FIND_DATAW found;
        win32::FindHandle find(FindFirstFileW((wine::DosName(ToUtf8(helper)) + L"\\*").c_str(), &found));
        return static_cast<bool>(find);
    }

    // Unmounts the tree and waits for the server to end; false on the time-out.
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
        // The server removes its mount point as it ends.
        DWORD left = HelperTimeoutMs - (GetTickCount() - start);
        if (WaitFor([&] { return !wine::UnixPathExists(mountPoint); }, left > HelperTimeoutMs ? 0 : left)) return true;
        // Not ours to wait for any longer: a folder left by a helper that died.
        return RemoveDirectoryW(wine::DosName(mountPoint).c_str()) != 0;
    }

    static std::string ToUtf8(const std::wstring& text) {
        int bytes =
            WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<size_t>(bytes), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], bytes, nullptr, nullptr);
        return utf8;
    }

    static std::wstring Seconds(DWORD ms) { return std::to_wstring(ms / 1000) + L" seconds"; }
};

}  // namespace

std::unique_ptr<Attacher> MakeWineAttacher() { return std::make_unique<WineAttacher>(); }

}  // namespace filedisk
