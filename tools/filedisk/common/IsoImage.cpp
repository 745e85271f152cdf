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

std::string VolumeLabel(const unsigned char* primary) {
    std::string label(reinterpret_cast<const char*>(primary + 40), 32);
    size_t end = label.find_last_not_of(' ');
    label.erase(end == std::string::npos ? 0 : end + 1);
    return label;
}

}  // namespace

IsoVolume ReadIsoVolume(const SectorReader& read) {
    IsoVolume volume;
    std::vector<unsigned char> sector(SectorSize);
    bool primarySeen = false;
    for (std::uint32_t n = 0; n < MaxDescriptors; ++n) {
        if (!read(FirstDescriptorSector + n, sector.data()) || !IsDescriptor(sector.data())) return IsoVolume{};
        if (sector[0] == TerminatorType) {
            volume.valid = primarySeen;
            return volume;
        }
        if (sector[0] == PrimaryType && !primarySeen) {
            primarySeen = true;
            volume.label = VolumeLabel(sector.data());
        }
    }
    return IsoVolume{};
}

}  // namespace filedisk
