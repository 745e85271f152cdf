/*
 * Answers HelperFor, Attach and Detach alike by throwing a ToolError with ToolFailed, before
 * anything on the system is changed.
 */
#include "tool/Attacher.h"
#include "tool/ToolError.h"

namespace filedisk {

namespace {

class WindowsAttacher : public Attacher {
public:
    std::wstring HelperFor(const MountRequest&) override { return NotYet(); }
    void Attach(const MountRequest&, const std::wstring&) override { NotYet(); }
    void Detach(wchar_t, const std::wstring&) override { NotYet(); }

private:
    // The return type only lets HelperFor return the call; Fail throws, so no string is made.
    [[noreturn]] static std::wstring NotYet() {
        Fail(L"mounting an image is not yet supported on Windows; only under Wine");
    }
};

}  // namespace

std::unique_ptr<Attacher> MakeWindowsAttacher() { return std::make_unique<WindowsAttacher>(); }

}  // namespace filedisk
