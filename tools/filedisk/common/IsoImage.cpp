/*
 * Decides from a handful of sectors whether an image holds an ISO 9660 or UDF volume, and words
 * the reason when it does not. The image's bytes come through the caller's SectorReader, and a
 * failed read counts against the volume being looked for. ImageProblem runs both volume checks
 * first and turns to sector 0 only to find a more exact message. SystemAttachProblem reads no
 * sectors: it judges attribute and volume bits alone.
 */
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
constexpr std::uint32_t AnchorSector = 256;
constexpr std::uint16_t AnchorTag = 2;

bool IsDescriptor(const unsigned char* sector) { return std::memcmp(sector + 1, "CD001", 5) == 0 && sector[6] == 1; }

bool IsUdfAnchor(const unsigned char* sector) {
    unsigned tag = sector[0] | (sector[1] << 8);
    // The tag's checksum is the sum of its 16 bytes modulo 256, leaving out byte 4, which stores
    // it. With byte 0 = 2, byte 13 = 1 (location 256) and the rest zero, byte 4 must be 3.
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum += sector[i];
    std::uint32_t location = sector[12] | (sector[13] << 8) | (sector[14] << 16) |
                             (static_cast<std::uint32_t>(sector[15]) << 24);
    return tag == AnchorTag && (sum & 0xFF) == sector[4] && location == AnchorSector;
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

bool HasUdfVolume(const SectorReader& read) {
    std::vector<unsigned char> sector(SectorSize);
    bool nsrSeen = false;
    // Other descriptors are stepped over, so a UDF set may follow ISO ones; only a failed read or
    // the limit ends the search early.
    for (std::uint32_t n = 0; n < MaxDescriptors && !nsrSeen; ++n) {
        if (!read(FirstDescriptorSector + n, sector.data())) return false;
        nsrSeen = sector[0] == 0 && sector[6] == 1 &&
                  (std::memcmp(sector.data() + 1, "NSR02", 5) == 0 || std::memcmp(sector.data() + 1, "NSR03", 5) == 0);
    }
    return nsrSeen && read(AnchorSector, sector.data()) && IsUdfAnchor(sector.data());
}

std::wstring ImageProblem(std::uint64_t size, const SectorReader& read) {
    if (size == 0) return L"is empty, not a CD/DVD image";
    // This has to precede the signature tests: a hybrid ISO also carries 55 AA at offset 510 and
    // would be refused as a partitioned disk.
    if (HasIsoVolumeSet(read) || HasUdfVolume(read)) return L"";
    std::vector<unsigned char> first(SectorSize);
    if (read(0, first.data())) {
        if (std::memcmp(first.data(), "PK\x03\x04", 4) == 0 || std::memcmp(first.data(), "PK\x05\x06", 4) == 0)
            return L"is a zip archive, not a CD/DVD image";
        if (first[510] == 0x55 && first[511] == 0xAA)
            return L"is a disk image with a partition table, not a CD/DVD image";
    }
    return L"is not a CD/DVD image (it holds no ISO 9660 or UDF file system)";
}

std::wstring SystemAttachProblem(std::uint32_t fileAttributes, std::uint32_t volumeFlags) {
    // Encryption is tested first, so a file with both bits (0x4800) is reported as encrypted.
    if (fileAttributes & FileAttributeEncrypted)
        return L"is encrypted (EFS), and Windows attaches no encrypted image; decrypt it (Properties, Advanced) or "
               L"copy it to a folder that is not encrypted";
    if ((fileAttributes & FileAttributeCompressed) || (volumeFlags & VolumeIsCompressed))
        return L"is compressed, and Windows attaches no compressed image; uncompress it (Properties, Advanced) or "
               L"copy it to a folder that is not compressed";
    return L"";
}

}  // namespace filedisk
