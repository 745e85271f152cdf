#include "IsoGuard.h"

#include <cstring>
#include <vector>

namespace isofs {

namespace {

constexpr std::uint32_t kFirstDescriptor = 16;
constexpr std::uint32_t kMaxDescriptors = 64;
constexpr std::size_t kRootRecord = 156;
constexpr std::size_t kMinRecord = 34;


void PutBoth32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
        p[7 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

bool IsJoliet(const std::uint8_t* descriptor) {
    const std::uint8_t* escapes = descriptor + 88;
    return escapes[0] == '%' && escapes[1] == '/' && (escapes[2] == '@' || escapes[2] == 'C' || escapes[2] == 'E');
}

// One directory record at offset pos of a block: len bytes, name length, flags.
std::size_t WriteRecord(std::uint8_t* at, std::uint32_t lba, std::uint32_t size, std::uint8_t flags,
                        const std::uint8_t* name, std::uint8_t nameLength) {
    std::size_t length = 33 + nameLength + ((33 + nameLength) % 2);
    std::memset(at, 0, length);
    at[0] = static_cast<std::uint8_t>(length);
    PutBoth32(at + 2, lba);
    PutBoth32(at + 10, size);
    at[25] = flags;
    at[28] = 1;  // volume sequence number, both byte orders
    at[31] = 1;
    at[32] = nameLength;
    std::memcpy(at + 33, name, nameLength);
    return length;
}

}  // namespace

IsoGuard::IsoGuard(const ImageFile& image) : image_(image) {
    std::uint64_t blocks = (image.Size() + kBlockSize - 1) / kBlockSize;
    nextMarker_ = blocks + 64 > 0xF0000000u ? 0 : static_cast<std::uint32_t>(blocks + 64);
    Block descriptor;
    for (std::uint32_t n = 0; n < kMaxDescriptors; ++n) {
        if (!Load(kFirstDescriptor + n, descriptor) || std::memcmp(descriptor.data() + 1, "CD001", 5) != 0) break;
        std::uint8_t type = descriptor[0];
        if (type == 255) break;
        if (type != 1 && type != 2) continue;
        const std::uint8_t* root = descriptor.data() + kRootRecord;
        ScanTree(Le32(root + 2), Le32(root + 10), type == 2 && IsJoliet(descriptor.data()));
    }
}

bool IsoGuard::Load(std::uint32_t lba, Block& block) const {
    auto patched = overlay_.find(lba);
    if (patched != overlay_.end()) {
        block = patched->second;
        return true;
    }
    return image_.ReadAt(static_cast<std::uint64_t>(lba) * kBlockSize, block.data(), kBlockSize);
}

bool IsoGuard::ReadBlock(std::uint32_t lba, std::uint8_t* out) const {
    auto marker = markers_.find(lba);
    if (marker == markers_.end() && lba > 0 && markers_.count(lba - 1)) {
        std::memset(out, 0, kBlockSize);
        return true;
    }
    if (marker == markers_.end()) {
        Block block;
        if (!Load(lba, block)) return false;
        std::memcpy(out, block.data(), kBlockSize);
        return true;
    }
    // ".", ".." and one file, all pointing at the marker block.
    std::memset(out, 0, kBlockSize);
    const std::uint8_t self = 0, parent = 1;
    static const std::uint8_t isoName[] = {'M', ';', '1'};
    static const std::uint8_t jolietName[] = {0, 'M', 0, ';', 0, '1'};
    std::size_t at = WriteRecord(out, lba, kBlockSize, 2, &self, 1);
    at += WriteRecord(out + at, lba, kBlockSize, 2, &parent, 1);
    if (marker->second)
        WriteRecord(out + at, lba, 0, 0, jolietName, sizeof jolietName);
    else
        WriteRecord(out + at, lba, 0, 0, isoName, sizeof isoName);
    return true;
}

void IsoGuard::PointAtMarker(std::uint32_t lba, const Block& block, std::size_t record, bool joliet) {
    if (nextMarker_ == 0 || nextMarker_ >= 0xFFFFFFF0u) return;
    // libisofs reads one block past a directory's last: it gets an empty one.
    std::uint32_t marker = nextMarker_;
    nextMarker_ += 2;
    markers_[marker] = joliet;
    Block patched = block;
    PutBoth32(patched.data() + record + 2, marker);
    PutBoth32(patched.data() + record + 10, kBlockSize);
    overlay_[lba] = patched;
}

void IsoGuard::ScanTree(std::uint32_t rootLba, std::uint32_t rootSize, bool joliet) {
    struct Directory {
        std::uint32_t lba, size;
        int depth;
    };
    if (!image_.Holds(static_cast<std::uint64_t>(rootLba) * kBlockSize, rootSize)) return;
    std::unordered_set<std::uint32_t> seen{rootLba};
    std::vector<Directory> pending{{rootLba, rootSize, 0}};
    while (!pending.empty()) {
        Directory dir = pending.back();
        pending.pop_back();
        std::uint32_t blocks = static_cast<std::uint32_t>((static_cast<std::uint64_t>(dir.size) + kBlockSize - 1) / kBlockSize);
        for (std::uint32_t b = 0; b < blocks; ++b) {
            std::uint32_t lba = dir.lba + b;
            Block block;
            if (!Load(lba, block)) break;
            for (std::size_t pos = 0; pos + kMinRecord <= kBlockSize;) {
                std::size_t length = block[pos];
                if (length < kMinRecord || pos + length > kBlockSize) break;
                std::size_t nameLength = block[pos + 32];
                const std::uint8_t* record = block.data() + pos;
                bool directory = (record[25] & 2) != 0;
                bool dotEntry = nameLength == 1 && record[33] <= 1;
                if (directory && !dotEntry && 33 + nameLength <= length) {
                    std::uint32_t childLba = Le32(record + 2);
                    std::uint32_t childSize = Le32(record + 10);
                    // Already pointed at a marker, from a tree that shares this directory.
                    if (IsMarker(childLba)) {
                        pos += length;
                        continue;
                    }
                    bool outside = childSize == 0 ||
                                   !image_.Holds(static_cast<std::uint64_t>(childLba) * kBlockSize, childSize);
                    if (outside || dir.depth + 1 > kMaxDepth || !seen.insert(childLba).second) {
                        PointAtMarker(lba, block, pos, joliet);
                        Load(lba, block);
                    } else {
                        pending.push_back({childLba, childSize, dir.depth + 1});
                    }
                }
                pos += length;
            }
        }
    }
}

}  // namespace isofs
