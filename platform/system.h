#pragma once
// What kind of Windows the program runs on and with what rights, and where a
// file is safe for the system itself to load.
#include <cstdint>
#include <string>

namespace platform {

// True on 64-bit Windows (x64 or ARM64), where this 32-bit program runs under
// WOW64: the kernel there loads no 32-bit driver and no unsigned one.
// Asked of the system once; the answer holds for the life of the process.
bool SystemIs64Bit();

// True when the process runs with the administrators' rights in force (an
// elevated token): creating a driver service and putting a volume on a
// letter need them.
bool RunningAsAdministrator();

// True when path lies on a drive that the system itself sees as this logon
// does: a local disk, not a network share, a mapped network letter or a
// SUBST letter, which exist for one logon only.
bool FolderIsLocal(const std::wstring& path);

// The system's own temporary folder (%SystemRoot%\Temp), local and readable
// by the system; without a closing backslash.
std::wstring SystemTemporaryFolder();

// The folder for data that all users' runs share (%ProgramData%), without a
// closing backslash.
std::wstring SharedDataFolder();

// The system's description of an error code ("Access is denied.").
std::wstring ErrorText(std::uint32_t code);

}  // namespace platform
