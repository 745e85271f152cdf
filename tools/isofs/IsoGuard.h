#pragma once
// What libisofs is shown of an image: the image's own blocks, except that a
// directory record whose directory lies outside the image, lies inside
// itself or an ancestor, or is listed a second time, is pointed at a marker
// directory of our own. libisofs would read such a directory forever or
// report it as empty; the marker lets the tree serve it as damaged instead.
// Portable.
#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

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
    std::size_t MarkerCount() const { return markers_.size(); }

    // Deeper directories are damaged too: they would only come from a loop,
    // and would overflow the stack of a recursive reader.
    static constexpr int kMaxDepth = 200;

private:
    using Block = std::array<std::uint8_t, kBlockSize>;
    void ScanTree(std::uint32_t rootLba, std::uint32_t rootSize, bool joliet);
    bool Load(std::uint32_t lba, Block& block) const;
    void PointAtMarker(std::uint32_t lba, const Block& block, std::size_t record, bool joliet);

    const ImageFile& image_;
    std::unordered_map<std::uint32_t, Block> overlay_;
    std::unordered_map<std::uint32_t, bool> markers_;  // marker block -> Joliet names
    std::uint32_t nextMarker_ = 0;
};

}  // namespace isofs
