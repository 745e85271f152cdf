#pragma once
// What libisofs is shown of an image: the image's own blocks, except that a
// directory record whose directory lies outside the image, lies inside
// itself or an ancestor, or is listed a second time, is pointed at a marker
// directory of our own, and so is a Rock Ridge child link that does not
// lead to a directory relocated once. libisofs would read such a directory
// forever or report it as empty; the marker lets the tree serve it as
// damaged instead. The guard reads a listing the way libisofs does: a
// directory's extent is the one its own "." record gives, "." and ".." are
// its first two records whatever their names, and a record is as long as
// its first byte says. A directory with a record that libisofs would
// misread that way, or without its "." and ".." records, is damaged as a
// whole. The System Use entries of a record (Rock Ridge's, in the record and
// in its continuation areas) must each lie within their area, and each area
// within its block: where one does not, a stop entry takes its place, so
// that libisofs reads no further, and the record is damaged: a directory's
// points at a marker directory, a file's at a marker of a damaged file.
// Portable.
#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ImageFile.h"

namespace isofs {

// A little-endian 32-bit field of an on-disc record.
inline std::uint32_t Le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

class IsoGuard {
public:
    explicit IsoGuard(const ImageFile& image);

    // One block as libisofs sees it; false when it is not wholly in the image.
    bool ReadBlock(std::uint32_t lba, std::uint8_t* out) const;
    // A file of a marker directory points here: its folder is damaged.
    bool IsMarker(std::uint32_t lba) const { return markers_.count(lba) != 0; }
    // A file that points here is damaged.
    bool IsDamagedFile(std::uint32_t lba) const { return damagedFiles_.count(lba) != 0; }
    std::size_t MarkerCount() const { return markers_.size(); }

    // Whether the descriptor set holds a primary volume descriptor, and an
    // El Torito boot record.
    bool HasPrimary() const { return hasPrimary_; }
    bool HasBootRecord() const { return bootRecord_ != 0; }
    // From now on the boot record reads as a boot record of no system that
    // libisofs knows: it imports the tree without the boot catalog, which it
    // would otherwise read first and fail the whole import on.
    void HideBootRecord();

    // Deeper directories are damaged too: they would only come from a loop,
    // and would overflow the stack of a recursive reader.
    static constexpr int kMaxDepth = 200;

private:
    using Block = std::array<std::uint8_t, kBlockSize>;
    // A Rock Ridge child link: where its target's address is recorded.
    struct ChildLink {
        std::uint32_t lba;        // the block holding the entry
        std::size_t at;           // the entry's offset there
        std::uint32_t target;     // the directory it leads to
        std::uint32_t directory;  // the directory whose record holds it
    };
    struct RockRidge {
        bool relocated = false;  // RE: hidden where Rock Ridge is read
        bool damaged = false;    // an entry or area that runs past its end, cut off
        std::vector<ChildLink> links;
    };

    bool HasSp(std::uint32_t rootLba) const;
    void ReadSkip(std::uint32_t rootLba);
    void ScanTree(std::uint32_t descriptorLba, bool joliet);
    std::uint32_t MatchDotSize(std::uint32_t lba, std::uint32_t size);
    static bool Malformed(const Block& block, std::size_t pos, std::size_t index);
    RockRidge ReadSystemUse(std::uint32_t lba, std::size_t record, std::uint32_t directory);
    static bool SoundEntry(const std::uint8_t* entry, std::size_t length);
    void CheckChildLinks(std::uint32_t rootLba);
    bool Load(std::uint32_t lba, Block& block) const;
    void Patch(std::uint32_t lba, std::size_t at, std::uint32_t value, bool both);
    std::uint32_t NewMarker(bool joliet);
    void PointAtMarker(std::uint32_t lba, std::size_t record, bool joliet);
    void MarkFileDamaged(std::uint32_t lba, std::size_t record);
    void PutStop(std::uint32_t lba, std::size_t at);

    const ImageFile& image_;
    std::unordered_map<std::uint32_t, Block> overlay_;
    std::unordered_map<std::uint32_t, bool> markers_;  // marker block -> Joliet names
    std::unordered_set<std::uint32_t> damagedFiles_;
    std::uint32_t nextMarker_ = 0;
    bool hasPrimary_ = false;
    std::uint32_t bootRecord_ = 0;  // its block; 0 when there is none
    std::size_t skip_ = 0;          // of each system use field, by the SP entry
    std::uint32_t treeRoot_ = 0;    // of the tree being scanned
    bool susp_ = false;             // its records have System Use entries
    // Of the tree being scanned: each directory's parent by plain records,
    // the directories that plain records with RE reach, and the child links.
    std::unordered_map<std::uint32_t, std::uint32_t> parents_;
    std::unordered_set<std::uint32_t> relocated_;
    std::vector<ChildLink> links_;
};

}  // namespace isofs
