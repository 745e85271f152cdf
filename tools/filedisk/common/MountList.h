#pragma once
// Recognising our mounts in the kernel's list of mounts (/proc/mounts). Portable.
#include <string>

namespace filedisk {

// The file-system name our helper mounts the tree at mountPoint under. The
// list shows mount points with their links resolved, which a Windows
// program under Wine cannot do, so the mount is found by this name instead.
std::string HelperFsName(const std::string& mountPoint);

// True when one of the lines of mounts names fsName as its source.
// The kernel writes blanks, tabs, line breaks and backslashes as \ooo.
bool HasMountOf(const std::string& mounts, const std::string& fsName);

}  // namespace filedisk
