/*
 * Turns each table operation into one synchronous DeviceIoControl call on the driver's control
 * device, with fixed-size structures in and out. A driver that is not running and a letter without
 * an entry are ordinary answers, given as an empty optional, while other failures leave as
 * exceptions through Refuse, Fail or ToolError. A mount calls Add before OpenImage, and Remove
 * undoes both.
 */
#include "tool/Control.h"

#include <cwchar>

#include "tool/ToolError.h"
#include "tools/filedisk/common/Paths.h"

namespace filedisk {

// The extern declaration in the header gives this constant external linkage; a const pointer
// defined without it would be local to this file.
const wchar_t* const DriverNotRunning = L"the FileDisk driver is not running (start the FileDisk service first)";

// An empty result means only that the device name does not exist, which lets callers go on to a
// way of mounting without the driver. A driver that exists but will not open throws instead, so it
// is not mistaken for an absent one.
std::optional<Control> Control::TryOpen() {
    win32::FileHandle device(CreateFileW(FILEDISK_USER_NAME, GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!device) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
        // The device opens for the system and the administrators only.
        if (error == ERROR_ACCESS_DENIED)
            throw ToolError{ToolDenied, L"cannot open the FileDisk driver: " + SystemMessage(error)};
        Refuse(L"cannot open the FileDisk driver: " + SystemMessage(error));
    }
    return Control(std::move(device));
}

Control Control::Open() {
    std::optional<Control> control = TryOpen();
    if (!control) Refuse(DriverNotRunning);
    // *control is an lvalue, so without std::move this would ask for a copy of the Control and its
    // device handle.
    return std::move(*control);
}

void Control::Add(const FILEDISK_ENTRY& entry) {
    DWORD returned = 0;
    // The input buffer parameter of DeviceIoControl is not const, hence the cast.
    if (DeviceIoControl(device_.get(), IOCTL_FILEDISK_ADD, const_cast<FILEDISK_ENTRY*>(&entry), sizeof entry, nullptr,
                        0, &returned, nullptr))
        return;
    DWORD error = GetLastError();
    std::wstring drive = std::wstring(1, entry.Letter) + L":";
    if (error == ERROR_ALREADY_EXISTS) Refuse(drive + L" is already in use");
    Fail(L"the FileDisk driver did not record " + drive + L": " + SystemMessage(error));
}

// Only a reply of exactly one whole entry counts as found.
std::optional<FILEDISK_ENTRY> Control::Query(wchar_t letter) {
    FILEDISK_DRIVE drive{letter, 0};
    FILEDISK_ENTRY entry{};
    DWORD returned = 0;
    if (DeviceIoControl(device_.get(), IOCTL_FILEDISK_QUERY, &drive, sizeof drive, &entry, sizeof entry, &returned,
                        nullptr) &&
        returned == sizeof entry)
        return entry;
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
    Fail(L"the FileDisk driver did not answer for " + std::wstring(1, letter) + L": " + SystemMessage(error));
}

// The mask is a snapshot from the first call, so entries added later do not show in it. Bit 0
// stands for A: with a mask of 0x14, C (bit 2) and E (bit 4) may have entries and D may not.
bool Control::MayHold(wchar_t letter) {
    if (!lettersAsked_) {
        // Set before the request, so that a driver that cannot answer is asked once and not again
        // for each letter. letters_ then stays empty and every letter counts as possible.
        lettersAsked_ = true;
        FILEDISK_LETTERS letters{};
        DWORD returned = 0;
        if (DeviceIoControl(device_.get(), IOCTL_FILEDISK_LETTERS, nullptr, 0, &letters, sizeof letters, &returned,
                            nullptr) &&
            returned == sizeof letters)
            letters_ = letters.Mask;
    }
    return !letters_ || (letter >= L'A' && letter <= L'Z' && (*letters_ >> (letter - L'A') & 1u) != 0);
}

void Control::Remove(wchar_t letter) {
    FILEDISK_DRIVE drive{letter, 0};
    DWORD returned = 0;
    if (!DeviceIoControl(device_.get(), IOCTL_FILEDISK_REMOVE, &drive, sizeof drive, nullptr, 0, &returned, nullptr))
        Fail(L"the FileDisk driver did not forget " + std::wstring(1, letter) + L": " + SystemMessage(GetLastError()));
}

void Control::OpenImage(wchar_t letter, const std::wstring& image) {
    std::wstring native = NativePath(image);
    if (native.size() >= FILEDISK_TEXT_CHARS) Refuse(L"the image path is too long: \"" + image + L"\"");
    FILEDISK_IMAGE request{};
    request.Letter = letter;
    std::wmemcpy(request.NtPath, native.c_str(), native.size() + 1);
    DWORD returned = 0;
    if (!DeviceIoControl(device_.get(), IOCTL_FILEDISK_OPEN_IMAGE, &request, sizeof request, nullptr, 0, &returned,
                         nullptr))
        Fail(L"the FileDisk driver did not open the image \"" + image + L"\": " + SystemMessage(GetLastError()));
}

FILEDISK_ENTRY MakeEntry(wchar_t letter, int device, const std::wstring& image, const std::wstring& helper) {
    if (image.size() >= FILEDISK_TEXT_CHARS) Refuse(L"the image path is too long: \"" + image + L"\"");
    if (helper.size() >= FILEDISK_TEXT_CHARS) Fail(L"the mount point path is too long: \"" + helper + L"\"");
    // Zeroed first, so the unused tails of both texts reach the driver as nulls and not as
    // leftover stack contents.
    FILEDISK_ENTRY entry{};
    entry.Letter = letter;
    entry.DeviceNumber = static_cast<unsigned short>(device);
    std::wmemcpy(entry.ImagePath, image.c_str(), image.size() + 1);
    std::wmemcpy(entry.Helper, helper.c_str(), helper.size() + 1);
    return entry;
}

}  // namespace filedisk
