#pragma once
// How an image becomes a drive on this system. Under Wine the host serves
// the image's tree and Wine's mount manager defines the drive; on Windows the
// driver will attach the image itself.
#include <memory>
#include <string>

namespace filedisk {

struct MountRequest {
    wchar_t letter;              // 'A'..'Z'
    std::wstring image;          // absolute path of a checked ISO 9660 image
};

class Attacher {
public:
    virtual ~Attacher() = default;
    // What Detach will need to find this mount's parts again. Known before the
    // attach starts, so that the driver's table holds it from the start.
    virtual std::wstring HelperFor(const MountRequest& request) = 0;
    virtual void Attach(const MountRequest& request, const std::wstring& helper) = 0;
    virtual void Detach(wchar_t letter, const std::wstring& helper) = 0;
};

bool RunningUnderWine();

std::unique_ptr<Attacher> MakeWineAttacher();
std::unique_ptr<Attacher> MakeWindowsAttacher();

}  // namespace filedisk
