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
    Wine,        // the driver's device, the drive from the host's tree
    Driver,      // the driver's device, the drive from Windows' CD file system
    SystemIso,   // Windows' own ISO attach
    NotRunning,  // none: refused as "driver not running"
};

// The driver always loads under Wine; on Windows it may have been refused,
// and then the system's own ISO support (Windows 8 and later) takes over.
MountWay ChooseMountWay(bool underWine, bool driverRunning, bool systemIsoAvailable);

}  // namespace filedisk
