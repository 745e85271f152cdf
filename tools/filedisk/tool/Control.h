#pragma once
// The driver's table of mounted drives, reached through its control device.
#include <optional>
#include <string>

#include "platform/win32/handles.h"
#include "tools/filedisk/common/FileDiskControl.h"

namespace filedisk {

extern const wchar_t* const DriverNotRunning;

class Control {
public:
    // Refuses when the driver is not running.
    static Control Open();
    // Nothing when the driver is not running; refuses when it cannot be reached.
    static std::optional<Control> TryOpen();

    // Refuses when the drive has an entry already.
    void Add(const FILEDISK_ENTRY& entry);
    std::optional<FILEDISK_ENTRY> Query(wchar_t letter);
    // Whether a letter may have an entry: all may, for a driver that cannot
    // tell them in one request (one of an older kavrolt, loaded from another
    // folder).
    bool MayHold(wchar_t letter);
    // Removes the entry and the drive's CD-ROM device.
    void Remove(wchar_t letter);
    // Opens the image and makes the CD-ROM device of a drive with an entry.
    void OpenImage(wchar_t letter, const std::wstring& image);

private:
    explicit Control(win32::FileHandle device) : device_(std::move(device)) {}
    win32::FileHandle device_;
    std::optional<unsigned int> letters_;  // asked once, at the first MayHold
    bool lettersAsked_ = false;
};

// A new entry for the table; texts longer than an entry holds are refused.
FILEDISK_ENTRY MakeEntry(wchar_t letter, int device, const std::wstring& image, const std::wstring& helper);

}  // namespace filedisk
