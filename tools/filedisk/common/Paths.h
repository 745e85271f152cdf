#pragma once
// Names of files as the parts of the system want them, and which way of
// mounting this system takes. Portable.
#include <string>

namespace filedisk {

// The native name of an absolute Win32 path, as a driver opens it:
// C:\x -> \??\C:\x, \\server\share\x -> \??\UNC\server\share\x,
// \\?\x and \\.\x -> \??\x.
std::wstring NativePath(const std::wstring& path);

// A file on a volume from the volume's name and the file's path on it,
// with one backslash between them.
std::wstring PathOnVolume(const std::wstring& volume, const std::wstring& relative);

enum class MountWay {
    Wine,               // the driver's device, the drive from the host's tree
    WineWithoutDriver,  // the drive from the host's tree, with no table and no device
    Driver,             // the driver's device, the drive from Windows' CD file system
    SystemIso,          // Windows' own ISO attach
    NotRunning,         // none: refused as "driver not running"
};

// The driver always loads under a 32-bit Wine; on 64-bit systems kavrolt
// writes none (they load no 32-bit driver), so Wine serves the tree without
// it, and Windows attaches the image itself (Windows 8 and later), as it does
// wherever it refused to load the driver.
MountWay ChooseMountWay(bool underWine, bool driverRunning, bool systemIsoAvailable, bool system64Bit);

}  // namespace filedisk
