#include "IsoGuard.h"

#include <cstring>
#include <vector>

namespace isofs {

namespace {

constexpr std::uint32_t kFirstDescriptor = 16;
constexpr std::uint32_t kMaxDescriptors = 64;
constexpr std::size_t kRootRecord = 156;
constexpr std::size_t kMinRecord = 34;
// Continuation areas followed from one record: real ones chain one or two.
constexpr std::size_t kMaxContinuations = 32;
// The boot system identifier of an El Torito boot record, NUL-padded.
constexpr char kElTorito[32] = "EL TORITO SPECIFICATION";
constexpr std::size_t kBootSystemId = 7;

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

// Writes one directory record at `at`: its extent (size bytes from lba), flags
// and name, padded to an even length. Returns the record's length.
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
        if (type == 0 && bootRecord_ == 0 &&
            std::memcmp(descriptor.data() + kBootSystemId, kElTorito, sizeof kElTorito) == 0)
            bootRecord_ = kFirstDescriptor + n;
        if (type != 1 && type != 2) continue;
        if (type == 1) {
            hasPrimary_ = true;
            ReadSkip(Le32(descriptor.data() + kRootRecord + 2));
        }
        ScanTree(kFirstDescriptor + n, type == 2 && IsJoliet(descriptor.data()));
    }
}

void IsoGuard::HideBootRecord() {
    Block block;
    if (bootRecord_ == 0 || !Load(bootRecord_, block)) return;
    std::memset(block.data() + kBootSystemId, 0, sizeof kElTorito);
    overlay_[bootRecord_] = block;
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

// The SP entry of the root's "." record says that the tree's records have
// System Use entries, and how many bytes of each record's field come
// before them.
bool IsoGuard::HasSp(std::uint32_t rootLba) const {
    Block block;
    if (!Load(rootLba, block) || block[0] < kMinRecord + 7) return false;
    const std::uint8_t* sp = block.data() + kMinRecord;
    return sp[0] == 'S' && sp[1] == 'P' && sp[2] >= 7 && sp[4] == 0xBE && sp[5] == 0xEF;
}

void IsoGuard::ReadSkip(std::uint32_t rootLba) {
    Block block;
    if (HasSp(rootLba) && Load(rootLba, block)) skip_ = block[kMinRecord + 6];
}

std::uint32_t IsoGuard::NewMarker(bool joliet) {
    if (nextMarker_ == 0 || nextMarker_ >= 0xFFFFFFF0u) return 0;
    // libisofs reads one block past a directory's last: it gets an empty one.
    std::uint32_t marker = nextMarker_;
    nextMarker_ += 2;
    markers_[marker] = joliet;
    return marker;
}

// The file's record points at a block of no directory, with no bytes.
void IsoGuard::MarkFileDamaged(std::uint32_t lba, std::size_t record) {
    if (nextMarker_ == 0 || nextMarker_ >= 0xFFFFFFF0u) return;
    std::uint32_t marker = nextMarker_++;
    damagedFiles_.insert(marker);
    Patch(lba, record + 2, marker, true);
    Patch(lba, record + 10, 0, true);
}

void IsoGuard::Patch(std::uint32_t lba, std::size_t at, std::uint32_t value, bool both) {
    Block block;
    if (!Load(lba, block)) return;
    if (both)
        PutBoth32(block.data() + at, value);
    else
        block[at] = static_cast<std::uint8_t>(value);
    overlay_[lba] = block;
}

void IsoGuard::PointAtMarker(std::uint32_t lba, std::size_t record, bool joliet) {
    std::uint32_t marker = NewMarker(joliet);
    if (marker == 0) return;
    Patch(lba, record + 2, marker, true);
    Patch(lba, record + 10, kBlockSize, true);
}

// libisofs lists a directory by the size its "." record gives, not by the
// size its parent's record gives. Where the two differ, the smaller one is
// the extent (the larger runs into blocks of others), and the one the "."
// record gives.
std::uint32_t IsoGuard::MatchDotSize(std::uint32_t lba, std::uint32_t size) {
    Block block;
    if (!Load(lba, block) || block[0] < kMinRecord) return size;
    std::uint32_t dotSize = Le32(block.data() + 10);
    if (dotSize == size) return size;
    if (dotSize != 0 && dotSize < size) return dotSize;
    Patch(lba, 10, size, true);
    return size;
}

// A record libisofs would misread: shorter than a record, running past its
// block, with a name running past its end, or named "." or ".." in a place
// where libisofs takes it for a child.
bool IsoGuard::Malformed(const Block& block, std::size_t pos, std::size_t index) {
    std::size_t length = block[pos];
    if (length < kMinRecord || pos + length > kBlockSize) return true;
    std::size_t nameLength = block[pos + 32];
    if (33 + nameLength > length) return true;
    return index >= 2 && nameLength == 1 && block[pos + 33] <= 1;
}

// Whether an entry holds what libisofs reads of its kind, within its length.
bool IsoGuard::SoundEntry(const std::uint8_t* entry, std::size_t length) {
    auto is = [entry](const char* signature) { return entry[0] == signature[0] && entry[1] == signature[1]; };
    if (is("NM")) return length >= 5;
    if (is("SL")) {
        // The components of the link's path, each a flags byte, a length and that many bytes.
        if (length < 5) return false;
        for (std::size_t at = 5; at < length; at += 2 + std::size_t{entry[at + 1]})
            if (at + 2 > length || at + 2 + entry[at + 1] > length) return false;
        return true;
    }
    if (is("CE")) return length >= 28;
    if (is("CL") || is("PL")) return length >= 12;
    if (is("PX")) return length >= 36;
    if (is("PN")) return length >= 20;
    if (is("SP")) return length >= 7;
    if (is("ZF")) return length >= 16;
    if (is("ER")) return length >= 8 && 8 + std::size_t{entry[4]} + entry[5] + entry[6] <= length;
    if (is("TF")) {
        // Bits 0 to 6 each say a time is there, of 7 bytes, or of 17 in the long form (bit 7).
        if (length < 5) return false;
        std::size_t times = 0;
        for (int bit = 0; bit < 7; ++bit) times += (entry[4] >> bit) & 1;
        return 5 + times * ((entry[4] & 0x80) ? 17 : 7) <= length;
    }
    return true;
}

void IsoGuard::PutStop(std::uint32_t lba, std::size_t at) {
    Block block;
    if (!Load(lba, block)) return;
    const std::uint8_t stop[4] = {'S', 'T', 4, 1};
    std::memcpy(block.data() + at, stop, sizeof stop);
    overlay_[lba] = block;
}

// The Rock Ridge entries of one record that decide the tree: RE and CL,
// also in its continuation areas. Where the tree has System Use entries
// (its root's "." record starts with SP), an entry that runs past its area
// or holds less than its kind needs, or a continuation area that lies
// outside its block or the image, is cut off by a stop entry in its place.
IsoGuard::RockRidge IsoGuard::ReadSystemUse(std::uint32_t lba, std::size_t record, std::uint32_t directory) {
    RockRidge found;
    Block block;
    if (!Load(lba, block)) return found;
    std::size_t nameLength = block[record + 32];
    bool rootDot = lba == treeRoot_ && record == 0;
    std::size_t at = record + 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0) + (rootDot ? 0 : skip_);
    std::size_t end = record + block[record];
    std::uint32_t areaLba = lba;
    auto cut = [&](std::uint32_t where, std::size_t entry) {
        if (!susp_) return;
        found.damaged = true;
        PutStop(where, entry);
    };
    for (std::size_t hops = 0;;) {
        bool more = false;
        std::uint32_t nextLba = 0, nextAt = 0, nextLength = 0;
        std::size_t continuedAt = 0;
        while (at + 4 <= end) {
            const std::uint8_t* entry = block.data() + at;
            std::size_t length = entry[2];
            // Zeros after the last entry pad the field.
            if (length == 0 && entry[0] == 0 && entry[1] == 0) break;
            if (length < 4 || at + length > end || !SoundEntry(entry, length)) {
                cut(areaLba, at);
                return found;
            }
            if (entry[0] == 'R' && entry[1] == 'E') found.relocated = true;
            if (entry[0] == 'C' && entry[1] == 'L') found.links.push_back({areaLba, at, Le32(entry + 4), directory});
            if (entry[0] == 'C' && entry[1] == 'E') {
                more = true;
                continuedAt = at;
                nextLba = Le32(entry + 4);
                nextAt = Le32(entry + 12);
                nextLength = Le32(entry + 20);
            }
            if (entry[0] == 'S' && entry[1] == 'T') break;
            at += length;
        }
        if (!more) break;
        std::uint32_t fromLba = areaLba;
        if (++hops > kMaxContinuations || nextAt >= kBlockSize || nextLength > kBlockSize - nextAt ||
            !Load(nextLba, block)) {
            cut(fromLba, continuedAt);
            break;
        }
        areaLba = nextLba;
        at = nextAt;
        end = std::size_t{nextAt} + nextLength;
    }
    return found;
}

// Where Rock Ridge is read, a child link replaces the record with RE that
// reaches a relocated directory. A link is sound when it leads to such a
// directory that no other link claims: the tree it makes then has no loop.
// It must not make the tree deeper than a plain one may be, either.
void IsoGuard::CheckChildLinks(std::uint32_t rootLba) {
    std::unordered_map<std::uint32_t, std::uint32_t> linkedFrom;  // target -> directory of its link
    std::vector<bool> sound(links_.size());
    for (std::size_t i = 0; i < links_.size(); ++i) {
        const ChildLink& link = links_[i];
        sound[i] = relocated_.count(link.target) && linkedFrom.emplace(link.target, link.directory).second;
    }
    auto parent = [&](std::uint32_t lba, std::uint32_t& up) {
        auto linked = linkedFrom.find(lba);
        if (linked != linkedFrom.end()) {
            up = linked->second;
            return true;
        }
        auto plain = parents_.find(lba);
        if (plain == parents_.end()) return false;
        up = plain->second;
        return true;
    };
    for (std::size_t i = 0; i < links_.size(); ++i) {
        const ChildLink& link = links_[i];
        if (sound[i]) {
            int depth = 0;
            for (std::uint32_t at = link.target; at != rootLba && depth <= kMaxDepth && parent(at, at);) ++depth;
            sound[i] = depth <= kMaxDepth;
        }
        if (sound[i]) continue;
        std::uint32_t marker = NewMarker(false);
        if (marker != 0) Patch(link.lba, link.at + 4, marker, true);
    }
}

void IsoGuard::ScanTree(std::uint32_t descriptorLba, bool joliet) {
    struct Directory {
        std::uint32_t lba, size;
        int depth;
        std::uint32_t recordLba;  // where the record that lists it is
        std::size_t record;
    };
    Block descriptor;
    if (!Load(descriptorLba, descriptor)) return;
    std::uint32_t rootLba = Le32(descriptor.data() + kRootRecord + 2);
    std::uint32_t rootSize = Le32(descriptor.data() + kRootRecord + 10);
    if (rootSize == 0 || !image_.Holds(static_cast<std::uint64_t>(rootLba) * kBlockSize, rootSize)) return;
    parents_.clear();
    relocated_.clear();
    links_.clear();
    treeRoot_ = rootLba;
    susp_ = HasSp(rootLba);
    std::unordered_set<std::uint32_t> seen{rootLba};
    std::vector<Directory> pending{{rootLba, rootSize, 0, descriptorLba, kRootRecord}};
    while (!pending.empty()) {
        Directory dir = pending.back();
        pending.pop_back();
        dir.size = MatchDotSize(dir.lba, dir.size);
        std::uint32_t blocks =
            static_cast<std::uint32_t>((static_cast<std::uint64_t>(dir.size) + kBlockSize - 1) / kBlockSize);
        std::size_t index = 0;
        bool damaged = false;
        for (std::uint32_t b = 0; b < blocks && !damaged; ++b) {
            std::uint32_t lba = dir.lba + b;
            Block block;
            if (!Load(lba, block)) break;
            for (std::size_t pos = 0; pos < kBlockSize && block[pos] != 0; pos += block[pos]) {
                if (Malformed(block, pos, index)) {
                    damaged = true;
                    break;
                }
                const std::uint8_t* record = block.data() + pos;
                RockRidge rockRidge = ReadSystemUse(lba, pos, dir.lba);
                // "." and "..", by place as libisofs takes them, not by name.
                if (index++ < 2) continue;
                links_.insert(links_.end(), rockRidge.links.begin(), rockRidge.links.end());
                if (!(record[25] & 2)) {
                    if (rockRidge.damaged) MarkFileDamaged(lba, pos);
                    continue;
                }
                std::uint32_t childLba = Le32(record + 2);
                std::uint32_t childSize = Le32(record + 10);
                // Already pointed at a marker, from a tree that shares this directory.
                if (IsMarker(childLba)) continue;
                bool outside = childSize == 0 ||
                               !image_.Holds(static_cast<std::uint64_t>(childLba) * kBlockSize, childSize);
                if (rockRidge.damaged || outside || dir.depth + 1 > kMaxDepth || !seen.insert(childLba).second) {
                    PointAtMarker(lba, pos, joliet);
                } else {
                    parents_[childLba] = dir.lba;
                    if (rockRidge.relocated) relocated_.insert(childLba);
                    pending.push_back({childLba, childSize, dir.depth + 1, lba, pos});
                }
            }
            // Every listing starts with its "." and ".." records: libisofs
            // takes its extent from the first even when it is none.
            if (b == 0 && index < 2) damaged = true;
        }
        if (damaged) {
            // The whole directory is damaged, by whichever way it is reached.
            PointAtMarker(dir.recordLba, dir.record, joliet);
            relocated_.erase(dir.lba);
        }
    }
    CheckChildLinks(rootLba);
}

}  // namespace isofs
