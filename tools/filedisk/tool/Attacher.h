#pragma once
// How an image becomes a drive on this system, one attacher for each way:
//  - Wine: the host serves the image's tree and Wine's mount manager defines
//    the drive (the driver's CD-ROM device is made as well, but Wine has no
//    CD file system to mount on it);
//  - Driver (Windows): the drive is defined for the driver's CD-ROM device
//    and Windows' CD file system mounts the image on it;
//  - SystemIso (Windows 8 and later, when Windows would not load the driver):
//    Windows' own ISO attach, with no driver and no table.
// With the driver, the table and the device are the commands' part; the
// attacher only makes and removes the drive.
#include <memory>
#include <string>

namespace filedisk {

struct MountRequest {
    wchar_t letter;      // 'A'..'Z'
    std::wstring image;  // absolute path of a checked ISO 9660 image
};

class Attacher {
public:
    virtual ~Attacher() = default;
    // What Detach will need to find this mount's parts again. Known before the
    // attach starts, so that the driver's table holds it from the start.
    virtual std::wstring HelperFor(const MountRequest& request) = 0;
    virtual void Attach(const MountRequest& request, const std::wstring& helper) = 0;
    virtual void Detach(wchar_t letter, const std::wstring& helper) = 0;
    // A mount of ours on letter that the driver's table no longer knows (the
    // driver was stopped while it was mounted): its helper, or "" when none.
    virtual std::wstring FindOrphan(wchar_t letter) = 0;
};

bool RunningUnderWine();

std::unique_ptr<Attacher> MakeWineAttacher();
std::unique_ptr<Attacher> MakeDriverAttacher();
std::unique_ptr<Attacher> MakeSystemIsoAttacher();
// Whether this Windows has the virtual disk API that SystemIso needs.
bool SystemIsoAvailable();

}  // namespace filedisk
