/*
 * Works out which boot images an ISO 9660 medium carries, where each starts and how long it is.
 * PlanBootImages drives it: ReadVolume walks the volume descriptors, ReadCatalog the boot catalog
 * they point to, and ReadLayout collects the sectors where something on the medium begins or ends.
 * ImageSize then derives each length from that layout, which must be sorted because it is searched
 * by halving. A fault in the later catalog sections or in a single image is kept as text beside
 * the results, while faults in the descriptors or at the start of the catalog are thrown.
 */
#include "ElTorito.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

namespace eltorito {
namespace {

constexpr std::uint32_t kFirstDescriptor = 16;
// A real descriptor set has a handful of entries; this only stops a medium
// without a terminator from being read to its end.
constexpr std::uint32_t kMaxDescriptors = 64;
// xorriso allows 32 entries; 32 KiB of catalog is 1024 records, far beyond any real catalog.
constexpr std::uint32_t kMaxCatalogSectors = 16;
constexpr std::uint32_t kRecordSize = 32;
constexpr std::uint32_t kMaxCatalogRecords = kMaxCatalogSectors * kSectorSize / kRecordSize;
// Directory sectors read while mapping the volume; keeps a crafted tree from
// making the walk take forever. Real trees are a small fraction of this.
constexpr std::uint64_t kMaxDirectorySectors = 1u << 20;
constexpr int kMaxDirectoryDepth = 64;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before the shift; as an int, a last byte of 0x80 or more shifted by 24
// would reach the sign bit.
std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint32_t Be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
           static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
}

// Rounds up: 2048 bytes give 1 sector, 2049 give 2 and 0 give 0. In 64 bits the addition cannot
// wrap for any 32-bit size.
std::uint64_t SectorsFor(std::uint64_t bytes) { return (bytes + kSectorSize - 1) / kSectorSize; }

using Sector = std::vector<std::uint8_t>;

Sector ReadSector(SectorSource& medium, std::uint32_t lba) {
    Sector sector(kSectorSize);
    medium.Read(lba, 1, sector.data());
    return sector;
}

Volume::Tree TreeOf(const Sector& d) {
    Volume::Tree tree;
    // The root directory's record is embedded in the descriptor at byte 156, with its extent at 2
    // and its size at 10. The format stores these numbers in both byte orders, little-endian
    // first.
    const std::uint8_t* root = &d[156];
    tree.rootLba = Le32(root + 2);
    tree.rootSize = Le32(root + 10);
    tree.pathTableSize = Le32(&d[132]);
    // Two path tables are little-endian and two big-endian, and so are the pointers to them; the
    // second of each pair is optional and 0 when absent.
    tree.pathTables[0] = Le32(&d[140]);
    tree.pathTables[1] = Le32(&d[144]);
    tree.pathTables[2] = Be32(&d[148]);
    tree.pathTables[3] = Be32(&d[152]);
    return tree;
}

bool IsElToritoRecord(const Sector& d) {
    // The 23 characters are padded with zeros to 32, and the comparison covers the padding.
    static const char kSystemId[32] = "EL TORITO SPECIFICATION";
    return std::memcmp(&d[7], kSystemId, sizeof kSystemId) == 0;
}

// --- The catalog, record by record ---------------------------------------

class CatalogReader {
public:
    CatalogReader(SectorSource& medium, std::uint32_t firstLba, std::uint32_t mediumEnd)
        : medium_(medium), firstLba_(firstLba), mediumEnd_(mediumEnd) {}

    // Record index (0-based) within the catalog.
    const std::uint8_t* Record(std::uint32_t index) {
        if (index >= kMaxCatalogRecords)
            throw Error(Format("the boot catalog does not end within its first %u KiB", kMaxCatalogSectors * 2));
        // Record 70 starts at byte 2240, so it lies in sector 1 at offset 192.
        std::uint32_t sector = index * kRecordSize / kSectorSize;
        if (firstLba_ + sector >= mediumEnd_)
            throw Error(Format("the boot catalog runs past the end of the medium (%u sectors)", mediumEnd_));
        while (sectors_.size() <= sector)
            sectors_.push_back(ReadSector(medium_, firstLba_ + static_cast<std::uint32_t>(sectors_.size())));
        // The pointer stays valid when sectors_ grows, since the inner vectors are moved and keep
        // their buffers; ReadCatalog still uses record 0 after asking for record 1.
        return &sectors_[sector][index * kRecordSize % kSectorSize];
    }

private:
    SectorSource& medium_;
    std::uint32_t firstLba_;
    std::uint32_t mediumEnd_;
    std::vector<Sector> sectors_;
};

constexpr std::uint8_t kHeaderMore = 0x90;
constexpr std::uint8_t kHeaderFinal = 0x91;
constexpr std::uint8_t kBootable = 0x88;
constexpr std::uint8_t kNotBootable = 0x00;
constexpr std::uint8_t kExtension = 0x44;
constexpr std::uint8_t kExtensionFollows = 0x20;

// Reports a bad record through problem instead of throwing, so that the records after it can still
// be read; the fields not yet set keep their defaults.
CatalogEntry ParseEntry(const std::uint8_t* r, std::uint8_t platform, std::uint32_t index) {
    CatalogEntry entry;
    entry.platform = platform;
    // The low four bits hold the media type, the rest flags: 0x21 is type 1 with an extension to
    // follow.
    std::uint8_t media = r[1] & 0x0F;
    if (r[0] != kBootable && r[0] != kNotBootable) {
        entry.problem = Format("boot catalog record %u has the boot indicator 0x%02x, not 0x88 or 0x00", index, r[0]);
        return entry;
    }
    if (media > MediaHardDisk) {
        entry.problem = Format("boot catalog record %u has the unknown media type %u", index, media);
        return entry;
    }
    entry.bootable = r[0] == kBootable;
    entry.media = media;
    entry.loadCount = Le16(r + 6);
    entry.lba = Le32(r + 8);
    return entry;
}

// Adds the entry at index with its extensions; returns the index after them.
// Records name their own kind, so a faulty entry costs only itself.
std::uint32_t ReadSectionEntry(CatalogReader& catalog, std::uint32_t index, std::uint8_t platform,
                               std::vector<CatalogEntry>& entries) {
    const std::uint8_t* r = catalog.Record(index);
    bool more = (r[1] & kExtensionFollows) != 0;
    entries.push_back(ParseEntry(r, platform, index));
    ++index;
    if (!entries.back().problem.empty()) {
        // Its flags are not to be trusted: the extensions that follow are its own.
        while (catalog.Record(index)[0] == kExtension) ++index;
        return index;
    }
    while (more) {
        const std::uint8_t* extension = catalog.Record(index);
        // The index of the unexpected record itself is returned, so that ReadSections looks at it
        // again as the next entry or header.
        if (extension[0] != kExtension) {
            entries.back().problem = Format("boot catalog record %u should be an entry extension", index);
            return index;
        }
        more = (extension[1] & kExtensionFollows) != 0;
        ++index;
    }
    return index;
}

// A catalog with only the default entry has no section header at all; after
// that, sections follow one another until the final header's section ends.
void ReadSections(CatalogReader& catalog, std::vector<CatalogEntry>& entries) {
    // Records 0 and 1 are the validation entry and the default entry, which ReadCatalog handles.
    std::uint32_t index = 2;
    for (;;) {
        const std::uint8_t* header = catalog.Record(index);
        if (header[0] != kHeaderMore && header[0] != kHeaderFinal) return;
        bool final = header[0] == kHeaderFinal;
        std::uint8_t platform = header[1];
        std::uint32_t count = Le16(header + 2);
        // Checked before the entries are read: a header at record 2 may announce 1021 entries, as
        // 2 + 1 + 1021 is 1024, but not 1022.
        if (index + 1 + count > kMaxCatalogRecords)
            throw Error(Format("boot catalog record %u announces %u entries, more than a catalog holds", index, count));
        ++index;
        for (std::uint32_t n = 0; n < count; ++n) index = ReadSectionEntry(catalog, index, platform, entries);
        if (final) return;
    }
}

void CheckValidationEntry(const std::uint8_t* r) {
    if (r[0] != 0x01 || r[30] != 0x55 || r[31] != 0xAA)
        throw Error("the boot catalog does not begin with a validation entry");
    std::uint16_t sum = 0;
    // The sixteen words have to add up to 0 modulo 65536: if the others sum to 0x1234, the
    // checksum word must be 0xEDCC.
    for (std::uint32_t i = 0; i < kRecordSize; i += 2) sum = static_cast<std::uint16_t>(sum + Le16(r + i));
    if (sum != 0) throw Error("the boot catalog's validation entry has a bad checksum");
}

// --- The directory tree, for the layout ----------------------------------

class TreeWalker {
public:
    TreeWalker(SectorSource& medium, std::uint32_t mediumEnd, Layout& layout)
        : medium_(medium), mediumEnd_(mediumEnd), layout_(layout) {}

    void Walk(std::uint32_t lba, std::uint32_t size, int depth) {
        // The set of visited sectors ends loops, where a directory names one of its ancestors, and
        // keeps a directory reached from two trees from being read twice.
        if (depth > kMaxDirectoryDepth || lba >= mediumEnd_ || !visited_.insert(lba).second) return;
        std::uint64_t sectors = std::min<std::uint64_t>(SectorsFor(size), mediumEnd_ - lba);
        AddExtent(lba, sectors);
        for (std::uint64_t s = 0; s < sectors; ++s) {
            // The count runs over all trees, because ReadLayout uses one walker for them. The
            // throw and the descent in WalkSector stand outside the try, so this error is not
            // taken for an unreadable directory.
            if (++sectorsRead_ > kMaxDirectorySectors) throw Error("the directory tree is too large to map");
            Sector sector(kSectorSize);
            try {
                medium_.Read(static_cast<std::uint32_t>(lba + s), 1, sector.data());
            } catch (const Error&) {
                return;  // an unreadable directory only makes the map less precise
            }
            WalkSector(sector, depth);
        }
    }

private:
    void WalkSector(const Sector& sector, int depth) {
        std::uint32_t pos = 0;
        // A record has 33 fixed bytes and at least one byte of name, and does not cross a sector
        // boundary, hence 34 here and below.
        while (pos + 34 <= kSectorSize) {
            const std::uint8_t* r = &sector[pos];
            std::uint8_t length = r[0];
            if (length == 0) break;  // the rest of this sector is padding
            if (length < 34 || pos + length > kSectorSize) break;
            pos += length;
            // The one-byte names 0 and 1 stand for the directory itself and its parent.
            bool selfOrParent = r[32] == 1 && (r[33] == 0 || r[33] == 1);
            if (selfOrParent) continue;
            // Byte 1 is the length of an extended attribute record ahead of a file's data: an
            // extent at 500 with a length of 2 puts the data at 502.
            std::uint32_t lba = Le32(r + 2) + r[1];
            std::uint32_t size = Le32(r + 10);
            bool directory = (r[25] & 0x02) != 0;
            if (directory)
                Walk(Le32(r + 2), size, depth + 1);
            else if (size != 0 && lba < mediumEnd_) {
                AddExtent(lba, SectorsFor(size));
                layout_.files.push_back({lba, size});
            }
        }
    }

    // An end at or past the medium's end is left out; ReadLayout adds that one itself.
    void AddExtent(std::uint32_t lba, std::uint64_t sectors) {
        layout_.boundaries.push_back(lba);
        std::uint64_t end = lba + sectors;
        if (end < mediumEnd_) layout_.boundaries.push_back(static_cast<std::uint32_t>(end));
    }

    SectorSource& medium_;
    std::uint32_t mediumEnd_;
    Layout& layout_;
    std::set<std::uint32_t> visited_;
    std::uint64_t sectorsRead_ = 0;
};

// --- Partition tables in the system area ------------------------------------

constexpr std::uint32_t kSystemAreaSectors = 16;
constexpr std::uint64_t kSectorsPerBlock = kSectorSize / 512;

std::uint64_t Le64(const std::uint8_t* p) { return Le32(p) | static_cast<std::uint64_t>(Le32(p + 4)) << 32; }

// Hybrid images describe appended partitions (often the EFI image) in an MBR
// or GPT; their ends bound images that lie in them. first and end are in
// 512-byte sectors, end exclusive.
template <typename Add>
void AddPartition(std::uint64_t first, std::uint64_t end, Add& add) {
    // The start is rounded down and the end up to whole 2048-byte sectors: a first of 10 and an
    // end of 21 give sectors 2 and 6.
    if (end <= first) return;
    add(first / kSectorsPerBlock);
    add((end + kSectorsPerBlock - 1) / kSectorsPerBlock);
}

// Passes the bounds of MBR and GPT partitions to add. A system area that cannot be read, or a GPT
// that fails the checks, just adds nothing, since the layout works without it.
template <typename Add>
void AddPartitions(SectorSource& medium, std::uint32_t mediumEnd, Add& add) {
    if (mediumEnd <= kSystemAreaSectors) return;
    std::vector<std::uint8_t> area(std::size_t{kSystemAreaSectors} * kSectorSize);
    try {
        medium.Read(0, kSystemAreaSectors, area.data());
    } catch (const Error&) {
        return;
    }
    if (area[510] == 0x55 && area[511] == 0xAA) {
        for (int i = 0; i < 4; ++i) {
            // Four entries of 16 bytes begin at 446; each has its type at 4, where 0 marks it
            // unused, its first block at 8 and its length at 12.
            const std::uint8_t* p = &area[446 + 16 * i];
            std::uint64_t first = Le32(p + 8);
            if (p[4] != 0) AddPartition(first, first + Le32(p + 12), add);
        }
    }
    const std::uint8_t* gpt = &area[512];
    if (std::memcmp(gpt, "EFI PART", 8) == 0) {
        std::uint64_t tableLba = Le64(gpt + 72);
        std::uint32_t count = Le32(gpt + 80);
        std::uint32_t size = Le32(gpt + 84);
        // The entries are read only where they lie inside the system area.
        if (tableLba > area.size() / 512 || size < 128 || size > area.size() || count > 1024) return;
        std::size_t table = static_cast<std::size_t>(tableLba) * 512;
        if (table + std::uint64_t{count} * size > area.size()) return;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* p = &area[table + i * size];
            std::uint64_t first = Le64(p + 32);
            std::uint64_t last = Le64(p + 40);
            // The last block is inclusive, hence the + 1; for the largest 64-bit value that would
            // wrap to 0, so such an entry is skipped.
            if (first != 0 && last != ~std::uint64_t{0}) AddPartition(first, last + 1, add);
        }
    }
}

// The volume recognition sequence of ECMA-167 from sector 16 on: an
// extended area ("BEA01" to "TEA01") that names a UDF descriptor set.
bool IsUdfRecognitionSequence(SectorSource& medium, std::uint32_t known) {
    bool extended = false;
    for (std::uint32_t i = 0; i < kMaxDescriptors; ++i) {
        std::uint32_t lba = kFirstDescriptor + i;
        if (known != 0 && lba >= known) return false;
        Sector d = ReadSector(medium, lba);
        auto is = [&d](const char* id) { return std::memcmp(&d[1], id, 5) == 0; };
        if (is("BEA01")) {
            extended = true;
        } else if (is("NSR02") || is("NSR03")) {
            if (extended) return true;
        } else if (!is("BOOT2") && !is("CDW02") && !is("TEA01")) {
            return false;
        }
        if (is("TEA01")) extended = false;
    }
    return false;
}

}  // namespace

// Walks the descriptors from sector 16 to the terminator, type 255. The primary one supplies the
// volume size, so before it is found only the medium's own count can bound the walk, and
// afterwards the volume size stands in if that count is 0.
Volume ReadVolume(SectorSource& medium) {
    Volume volume;
    bool havePrimary = false;
    for (std::uint32_t i = 0; i < kMaxDescriptors; ++i) {
        std::uint32_t lba = kFirstDescriptor + i;
        std::uint32_t known = medium.SectorCount();
        if (!havePrimary && known != 0 && lba >= known) throw Error("the medium holds no ISO 9660 file system");
        if (havePrimary && lba >= (known != 0 ? known : volume.volumeSectors))
            throw Error("the volume descriptor set runs past the end of the medium");
        Sector d = ReadSector(medium, lba);
        if (std::memcmp(&d[1], "CD001", 5) != 0) {
            // El Torito lives in ISO 9660's descriptor set: a UDF medium
            // without one has no boot record, which is no fault.
            if (!havePrimary && i == 0 && IsUdfRecognitionSequence(medium, known)) return volume;
            if (!havePrimary) throw Error("the medium holds no ISO 9660 file system");
            throw Error(Format("sector %u in the volume descriptor set is not a volume descriptor", lba));
        }
        std::uint8_t type = d[0];
        // A boot record, type 0, may come ahead of the primary descriptor; other types may not.
        if (!havePrimary && type != 1 && type != 0)
            throw Error("the medium holds no ISO 9660 primary volume descriptor");
        // A further copy of the primary descriptor matches no branch and is passed over.
        if (type == 1 && !havePrimary) {
            havePrimary = true;
            volume.volumeSectors = Le32(&d[80]);
            volume.trees.push_back(TreeOf(d));
        } else if (type == 2) {
            // A supplementary descriptor, as Joliet uses, has a directory tree of its own.
            volume.trees.push_back(TreeOf(d));
        } else if (type == 0 && !volume.hasBootRecord && IsElToritoRecord(d)) {
            volume.hasBootRecord = true;
            volume.catalogLba = Le32(&d[0x47]);
        } else if (type == 255) {
            if (!havePrimary) throw Error("the medium holds no ISO 9660 primary volume descriptor");
            volume.descriptorsEnd = lba + 1;
            volume.mediumSectors = known != 0 ? known : volume.volumeSectors;
            return volume;
        }
    }
    throw Error(Format("the volume descriptor set does not end within %u descriptors", kMaxDescriptors));
}

Catalog ReadCatalog(SectorSource& medium, const Volume& volume) {
    if (!volume.hasBootRecord) throw Error("the medium has no El Torito boot record");
    if (volume.catalogLba >= volume.mediumSectors)
        throw Error(Format("the boot catalog at sector %u lies outside the medium (%u sectors)", volume.catalogLba,
                           volume.mediumSectors));
    CatalogReader catalog(medium, volume.catalogLba, volume.mediumSectors);
    const std::uint8_t* validation = catalog.Record(0);
    CheckValidationEntry(validation);
    Catalog result;
    // The default entry carries no platform; it takes that of the validation entry, byte 1.
    result.entries.push_back(ParseEntry(catalog.Record(1), validation[1], 1));
    // Entries read before a fault stay in result, because ReadSections appends to it directly; the
    // fault text tells that the list may be short.
    try {
        ReadSections(catalog, result.entries);
    } catch (const Error& e) {
        result.fault = e.what();
    }
    return result;
}

// Image 2 for EFI is named eltorito_img2_uefi.img; a platform without a case shows its number, as
// in eltorito_img3_0x42.img.
std::string ImageFileName(int number, std::uint8_t platform) {
    std::string name;
    switch (platform) {
        case PlatformBios:
            name = "bios";
            break;
        case PlatformPowerPc:
            name = "ppc";
            break;
        case PlatformMac:
            name = "mac";
            break;
        case PlatformEfi:
            name = "uefi";
            break;
        default:
            name = Format("0x%02x", platform);
            break;
    }
    return Format("eltorito_img%d_", number) + name + ".img";
}

Layout ReadLayout(SectorSource& medium, const Volume& volume) {
    Layout layout;
    std::uint32_t end = volume.mediumSectors;
    // Takes 64 bits so that sums such as a table's start plus its length cannot wrap before the
    // comparison.
    auto add = [&](std::uint64_t lba) {
        if (lba < end) layout.boundaries.push_back(static_cast<std::uint32_t>(lba));
    };
    add(kFirstDescriptor);
    add(volume.descriptorsEnd);
    add(volume.volumeSectors);
    AddPartitions(medium, end, add);
    if (volume.hasBootRecord) {
        add(volume.catalogLba);
        add(volume.catalogLba + 1ull);
    }
    TreeWalker walker(medium, end, layout);
    for (const Volume::Tree& tree : volume.trees) {
        for (std::uint32_t table : tree.pathTables) {
            if (table == 0) continue;
            add(table);
            add(table + SectorsFor(tree.pathTableSize));
        }
        walker.Walk(tree.rootLba, tree.rootSize, 0);
    }
    // With the end itself in the list, each start inside the medium has a boundary after it.
    layout.boundaries.push_back(end);
    std::sort(layout.boundaries.begin(), layout.boundaries.end());
    layout.boundaries.erase(std::unique(layout.boundaries.begin(), layout.boundaries.end()), layout.boundaries.end());
    std::sort(layout.files.begin(), layout.files.end(),
              [](const Layout::FileExtent& a, const Layout::FileExtent& b) { return a.lba < b.lba; });
    return layout;
}

// Floppy images have fixed sizes; for the other media types the length comes from the layout. The
// entry's loadCount plays no part. Throws if the image would not fit on the medium.
std::uint64_t ImageSize(const CatalogEntry& entry, const Layout& layout, std::uint32_t mediumSectors) {
    if (entry.lba >= mediumSectors)
        throw Error(Format("it points at sector %u, outside the medium (%u sectors)", entry.lba, mediumSectors));
    std::uint64_t size = 0;
    switch (entry.media) {
        case MediaFloppy12:
            size = 1228800;
            break;
        case MediaFloppy144:
            size = 1474560;
            break;
        case MediaFloppy288:
            size = 2949120;
            break;
        // A file of 5000 bytes makes an image of 3 sectors, 6144 bytes. If several files start
        // there, the largest decides.
        default: {
            // A file that starts there says how long the image is; when the image
            // is hidden from the tree, it reaches to whatever comes next.
            for (auto it = std::lower_bound(layout.files.begin(), layout.files.end(), entry.lba,
                                            [](const Layout::FileExtent&f, std::uint32_t lba) { return f.lba < lba; });
                 it != layout.files.end() && it->lba == entry.lba; ++it)
                size = std::max(size, SectorsFor(it->size) * kSectorSize);
            if (size == 0) {
                // The search takes the first boundary beyond the start, since the start may be in
                // the list itself: from 100 with the next at 740 the image is 640 sectors, 1310720
                // bytes.
                auto next = std::upper_bound(layout.boundaries.begin(), layout.boundaries.end(), entry.lba);
                std::uint32_t bound = next == layout.boundaries.end() ? mediumSectors : std::min(*next, mediumSectors);
                size = static_cast<std::uint64_t>(bound - entry.lba) * kSectorSize;
            }
            break;
        }
    }
    if (entry.lba + SectorsFor(size) > mediumSectors)
        throw Error(Format("its %llu bytes at sector %u run past the end of the medium (%u sectors)",
                           static_cast<unsigned long long>(size), entry.lba, mediumSectors));
    return size;
}

BootPlan PlanBootImages(SectorSource& medium) {
    BootPlan plan;
    Volume volume = ReadVolume(medium);
    plan.hasBootRecord = volume.hasBootRecord;
    if (!plan.hasBootRecord) return plan;
    Catalog catalog = ReadCatalog(medium, volume);
    plan.catalogFault = catalog.fault;
    Layout layout = ReadLayout(medium, volume);
    // The starts of the images are boundaries too, so a hidden image ends where the next begins. A
    // faulty entry has no usable address and is left out. The list is sorted again afterwards, as
    // ImageSize relies on it.
    for (const CatalogEntry& entry : catalog.entries) {
        if (entry.problem.empty()) layout.boundaries.push_back(entry.lba);
    }
    std::sort(layout.boundaries.begin(), layout.boundaries.end());
    layout.boundaries.erase(std::unique(layout.boundaries.begin(), layout.boundaries.end()), layout.boundaries.end());

    int number = 0;
    for (const CatalogEntry& entry : catalog.entries) {
        BootImage image;
        // Faulty entries are counted as well, so the number is the entry's place in the catalog.
        image.number = ++number;
        image.entry = entry;
        image.fileName = ImageFileName(image.number, entry.platform);
        image.problem = entry.problem;
        if (image.problem.empty()) {
            // Caught for each image, so one that does not fit leaves the rest of the plan intact.
            try {
                image.size = ImageSize(entry, layout, volume.mediumSectors);
            } catch (const Error& e) {
                image.problem = e.what();
            }
        }
        plan.images.push_back(std::move(image));
    }
    return plan;
}

}  // namespace eltorito
