#include "IsoImage.h"

#include <cstring>
#include <vector>

namespace filedisk {

namespace {

constexpr std::uint32_t FirstDescriptorSector = 16;
// Real images have a handful of descriptors; a longer run is not a set.
constexpr std::uint32_t MaxDescriptors = 64;
constexpr unsigned char PrimaryType = 1;
constexpr unsigned char TerminatorType = 255;

bool IsDescriptor(const unsigned char* sector) {
    return std::memcmp(sector + 1, "CD001", 5) == 0 && sector[6] == 1;
}

}  // namespace

bool HasIsoVolumeSet(const SectorReader& read) {
    std::vector<unsigned char> sector(SectorSize);
    bool primarySeen = false;
    for (std::uint32_t n = 0; n < MaxDescriptors; ++n) {
        if (!read(FirstDescriptorSector + n, sector.data()) || !IsDescriptor(sector.data())) return false;
        if (sector[0] == TerminatorType) return primarySeen;
        if (sector[0] == PrimaryType) primarySeen = true;
    }
    return false;
}

}  // namespace filedisk
