#pragma once
// Recognising a CD/DVD image that the tool can serve: an ISO 9660 volume
// descriptor set or a UDF volume. Portable.
#include <cstdint>
#include <functional>
#include <string>

namespace filedisk {

constexpr std::uint32_t SectorSize = 2048;

// Reads one 2048-byte sector of the image; false when it cannot (past the end).
using SectorReader = std::function<bool(std::uint32_t sector, unsigned char* buffer)>;

// True when the descriptors from sector 16 on all carry "CD001", one of
// them is the primary volume descriptor and the set ends with a terminator.
bool HasIsoVolumeSet(const SectorReader& read);

// True when the volume recognition area names a UDF volume ("NSR02" or
// "NSR03") and sector 256 holds its anchor volume descriptor pointer.
bool HasUdfVolume(const SectorReader& read);

// Why an image of size bytes cannot be served, as the end of a sentence
// that starts with its name ("is empty, not a CD/DVD image"); "" when it can.
std::wstring ImageProblem(std::uint64_t size, const SectorReader& read);

// The file attributes and volume flags, as Windows numbers them, that the
// check below reads.
constexpr std::uint32_t FileAttributeCompressed = 0x800;
constexpr std::uint32_t FileAttributeEncrypted = 0x4000;
constexpr std::uint32_t VolumeIsCompressed = 0x8000;

// Why Windows' own ISO attach would refuse the image file, as the end of a
// sentence that starts with its name; "" when it would not. Windows attaches
// no image file that is compressed (or on a compressed volume) or encrypted
// with EFS ("OpenVirtualDisk", Remarks).
std::wstring SystemAttachProblem(std::uint32_t fileAttributes, std::uint32_t volumeFlags);

}  // namespace filedisk
