#pragma once
// Recognising an ISO 9660 image by its volume descriptor set. Portable.
#include <cstdint>
#include <functional>
#include <string>

namespace filedisk {

constexpr std::uint32_t SectorSize = 2048;

// Reads one 2048-byte sector of the image; false when it cannot (past the end).
using SectorReader = std::function<bool(std::uint32_t sector, unsigned char* buffer)>;

struct IsoVolume {
    bool valid = false;
    std::string label;       // the primary volume identifier, trailing blanks removed
};

// Valid when the descriptors from sector 16 on all carry "CD001", one of
// them is the primary volume descriptor and the set ends with a terminator.
IsoVolume ReadIsoVolume(const SectorReader& read);

}  // namespace filedisk
