#pragma once
// The driver's table of mounted drives, reached through its control device.
#include <optional>
#include <string>

#include "platform/win32/handles.h"
#include "tools/filedisk/common/FileDiskControl.h"

namespace filedisk {

class Control {
public:
    // Refuses when the driver is not running.
    static Control Open();

    // Refuses when the drive has an entry already.
    void Add(const FILEDISK_ENTRY& entry);
    std::optional<FILEDISK_ENTRY> Query(wchar_t letter);
    void Remove(wchar_t letter);

private:
    explicit Control(win32::FileHandle device) : device_(std::move(device)) {}
    win32::FileHandle device_;
};

// A new entry for the table; texts longer than an entry holds are refused.
FILEDISK_ENTRY MakeEntry(wchar_t letter, int device, const std::wstring& image, const std::wstring& helper);

}  // namespace filedisk
