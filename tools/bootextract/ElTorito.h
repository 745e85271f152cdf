#pragma once
// Reading the El Torito boot catalog of an ISO 9660 medium and working out
// which bytes of the medium make up each boot image. Portable: the medium is
// an abstract sector source, so the same code runs on a drive and on a file.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace eltorito {

constexpr std::uint32_t kSectorSize = 2048;

// What goes wrong with a medium or its catalog; the text is one line for the user.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A medium that delivers whole 2048-byte sectors.
class SectorSource {
public:
    virtual ~SectorSource() = default;
    // Fills out with count sectors from lba on, or throws Error.
    virtual void Read(std::uint32_t lba, std::uint32_t count, std::uint8_t* out) = 0;
    // The medium's size in sectors when it is known; 0 when it is not.
    virtual std::uint32_t SectorCount() { return 0; }
};

enum Platform : std::uint8_t {
    PlatformBios = 0x00,
    PlatformPowerPc = 0x01,
    PlatformMac = 0x02,
    PlatformEfi = 0xEF,
};

enum MediaType : std::uint8_t {
    MediaNoEmulation = 0,
    MediaFloppy12 = 1,
    MediaFloppy144 = 2,
    MediaFloppy288 = 3,
    MediaHardDisk = 4,
};

// One boot entry of the catalog, in catalog order.
struct CatalogEntry {
    std::uint8_t platform = 0;
    bool bootable = false;
    std::uint8_t media = MediaNoEmulation;
    std::uint16_t loadCount = 0;  // 512-byte sectors the firmware loads
    std::uint32_t lba = 0;
    // Why the record is no sound entry; empty when it is. Such an entry keeps
    // its place in catalog order, so the entries after it keep their names.
    std::string problem;
};

// The entries of a catalog as far as it could be read.
struct Catalog {
    std::vector<CatalogEntry> entries;
    // Why the catalog was not read to its end (the entries up to there are
    // in entries); empty when it was.
    std::string fault;
};

// The volume descriptor set, as far as the extractor needs it.
struct Volume {
    std::uint32_t volumeSectors = 0;  // the ISO 9660 volume, from the primary descriptor
    // The end for every bound check: the medium's own size when it is known,
    // which also covers partitions appended after the volume.
    std::uint32_t mediumSectors = 0;
    bool hasBootRecord = false;
    std::uint32_t catalogLba = 0;
    std::uint32_t descriptorsEnd = 0;  // first sector after the set terminator
    // Primary and supplementary (Joliet) descriptors: root directory and path tables.
    struct Tree {
        std::uint32_t rootLba = 0;
        std::uint32_t rootSize = 0;
        std::uint32_t pathTableSize = 0;
        std::uint32_t pathTables[4] = {0, 0, 0, 0};
    };
    std::vector<Tree> trees;
};

// A boot image to write: where it lies, how many bytes, under what name.
struct BootImage {
    int number = 0;  // 1-based, catalog order
    CatalogEntry entry;
    std::uint64_t size = 0;
    std::string fileName;
    std::string problem;  // why it cannot be written whole; empty when it can
};

Volume ReadVolume(SectorSource& medium);

// The boot entries from the validation entry to the final section header.
// Throws Error when not even the default entry can be read; a fault after it
// ends the list there and is kept in the catalog's fault.
Catalog ReadCatalog(SectorSource& medium, const Volume& volume);

// "eltorito_img<N>_<platform>.img", the names xorriso's -extract_boot_images uses.
std::string ImageFileName(int number, std::uint8_t platform);

// Where every file, directory, path table and descriptor set of the volume,
// the volume itself and every MBR or GPT partition start and end, sorted and
// without repeats; plus the starts of files, for images that are also files
// in the tree.
struct Layout {
    std::vector<std::uint32_t> boundaries;
    struct FileExtent {
        std::uint32_t lba;
        std::uint64_t size;
    };
    std::vector<FileExtent> files;  // sorted by lba
};
Layout ReadLayout(SectorSource& medium, const Volume& volume);

// The size of the image an entry points at: a floppy's medium size, else the
// whole sectors of the file that starts there, else the sectors up to the next
// structure of the volume. Throws Error when the image leaves the medium.
std::uint64_t ImageSize(const CatalogEntry& entry, const Layout& layout, std::uint32_t mediumSectors);

// What a medium's boot equipment asks to write.
struct BootPlan {
    bool hasBootRecord = false;  // false: a medium that is simply not bootable, nothing to write
    std::vector<BootImage> images;
    std::string catalogFault;  // as Catalog::fault
};

// Reads the whole boot equipment: volume, catalog and the images to write.
// Faults that leave nothing readable throw Error; an entry that cannot be
// written whole carries its problem instead, and a fault later in the catalog
// is kept in the plan, so that everything readable before it is still written.
BootPlan PlanBootImages(SectorSource& medium);

}  // namespace eltorito
