#include "ImageTree.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

// Has to stand before libisofs.h, which looks at it to do without libburn's declarations.
#define LIBISOFS_WITHOUT_LIBBURN yes
#include <libisofs/libisofs.h>
#include <udfread/blockinput.h>
#include <udfread/udfread.h>

#include "IsoGuard.h"
#include "WindowsNames.h"

namespace isofs {

namespace {

// Taken from the guard, so that the walks here and the guard cannot drift apart in their limit.
constexpr int kMaxDepth = IsoGuard::kMaxDepth;
// Streams a library decodes (zisofs) that stay open between reads, so that
// a file read from start to end is decoded once.
constexpr std::size_t kOpenStreams = 8;

// Every node stands on at least one directory record of 34 bytes, so an
// image cannot hold more; a tree that grows past this only repeats itself.
std::size_t MaxNodes(const ImageFile& image) { return image.Size() / 32 + 1024; }

// libisofs keeps these settings for the whole process, so they are made once, however many trees
// are loaded and from whichever threads.
void InitLibisofs() {
    static std::once_flag once;
    std::call_once(once, [] {
        iso_init();
        // Nothing on our error output: its first line is the reason for a failed mount.
        iso_set_msgs_severities(const_cast<char*>("NEVER"), const_cast<char*>("NEVER"),
                                const_cast<char*>("kavrolt-isofs"));
        // Names then come out as UTF-8 whatever locale the process runs in.
        iso_set_local_charset(const_cast<char*>("UTF-8"), 0);
    });
}

// What libisofs reads through: the guarded blocks, and during the import a
// budget of reads, so that no arrangement of records can keep it reading.
// A sound import reads a block a few times (a continuation area once for
// each record it continues); more is a loop the guard did not see, and
// libisofs's work grows with the square of such a loop's depth.
constexpr std::uint32_t kMaxReadsOfABlock = 1024;

// Must stay at one address: libisofs holds a pointer to source, and source.data points back to
// this object. The budget allows 64 reads a block on average plus 4096, so an image of 1000 blocks
// gets 68096 reads.
struct IsoSource {
    explicit IsoSource(const ImageFile& image) : guard(image) {
        std::uint64_t blocks = image.Size() / kBlockSize;
        budget = blocks * 64 + 4096;
    }
    IsoGuard guard;
    std::uint64_t budget;
    std::unordered_map<std::uint32_t, std::uint32_t> reads;  // per block, during the import
    // While true, SourceRead counts against the limits. Later reads, for decoding streams, are not
    // counted, since a file may be read any number of times.
    bool importing = true;
    IsoDataSource source{};
};

// The tree already holds the image open, so libisofs's open, close and free calls have nothing to
// do here.
int SourceOpen(IsoDataSource*) { return ISO_SUCCESS; }
int SourceClose(IsoDataSource*) { return ISO_SUCCESS; }
void SourceFree(IsoDataSource*) {}

// Two limits apply during the import: the total budget, and 1024 reads of one block, so the 1025th
// read of the same block is refused. Both give a fatal code, whereas a block that the guard cannot
// deliver gives the milder mishap code.
int SourceRead(IsoDataSource* source, std::uint32_t lba, std::uint8_t* buffer) {
    auto* self = static_cast<IsoSource*>(source->data);
    if (self->importing) {
        if (self->budget == 0 || ++self->reads[lba] > kMaxReadsOfABlock) return static_cast<int>(ISO_DATA_SOURCE_FATAL);
        --self->budget;
    }
    return self->guard.ReadBlock(lba, buffer) ? ISO_SUCCESS : static_cast<int>(ISO_DATA_SOURCE_MISHAP);
}

// input must remain the first member: libudfread hands its address to the callbacks, which cast it
// back to the whole struct.
struct UdfInput {
    udfread_block_input input{};
    const ImageFile* image = nullptr;
};

// Goes block by block so that a request running past the image's end still reports the blocks
// before it: four blocks asked for with two inside the image return 2. The block number is widened
// before the multiplication, which would overflow 32 bits from 4 GiB on.
int UdfRead(udfread_block_input* input, std::uint32_t lba, void* buffer, std::uint32_t blocks, int) {
    const ImageFile& image = *reinterpret_cast<UdfInput*>(input)->image;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < blocks && image.ReadAt((static_cast<std::uint64_t>(lba) + done) * kBlockSize,
                                         out + std::size_t{done} * kBlockSize, kBlockSize))
        ++done;
    return static_cast<int>(done);
}

// A partial block at the end is not counted, and a count beyond 32 bits is held at the largest
// value instead of wrapping to a small one.
std::uint32_t UdfSize(udfread_block_input* input) {
    std::uint64_t blocks = reinterpret_cast<UdfInput*>(input)->image->Size() / kBlockSize;
    return blocks > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(blocks);
}

// Volume labels may be padded with spaces to a fixed width; a null label becomes an empty one.
std::string Trimmed(const char* text) {
    std::string label = text ? text : "";
    while (!label.empty() && label.back() == ' ') label.pop_back();
    return label;
}

// Filled by brace lists in WalkIso and Load, so the order of the fields matters.
struct Times {
    std::int64_t mtime, atime, ctime;
    std::uint32_t mode;
};

}  // namespace

// The libraries' state that lives as long as the tree: the imported ISO
// image, whose streams decode zisofs files, and the UDF volume.
struct ImageTree::Library {
    // Either iso or udfPath is set, and a non-empty udfPath is what sends a read to libudfread.
    // Nodes refer to streams by index, so entries are appended and not removed. The open flag and
    // position serve libisofs streams alone.
    struct Stream {
        IsoStream* iso = nullptr;  // a libisofs stream, or
        std::string udfPath;       // the file's UDF path, for libudfread
        bool open = false;
        std::uint64_t position = 0;
    };

    // The order matters: open streams belong to the ISO image, and the image refers to the source,
    // so streams are closed first and the source goes last.
    ~Library() {
        for (Stream& stream : streams)
            if (stream.open) iso_stream_close(stream.iso);
        if (udf) udfread_close(udf);
        if (isoImage) iso_image_unref(isoImage);
        isoSource.reset();
    }

    // The readers of the streams, under the tree's stream lock: count bytes
    // from offset on, all within the file; the bytes read, or -1.
    std::int64_t ReadUdf(std::size_t index, char* out, std::size_t count, std::uint64_t offset);
    std::int64_t ReadIso(std::size_t index, std::uint64_t fileSize, char* out, std::size_t count, std::uint64_t offset);

    std::unique_ptr<IsoSource> isoSource;
    IsoImage* isoImage = nullptr;
    // Set only within ImportIsoOnce, which destroys it and resets it to null on both success and
    // failure.
    IsoReadImageFeatures* features = nullptr;
    UdfInput udfInput;
    udfread* udf = nullptr;
    std::vector<Stream> streams;
    // Holds indexes into streams, at most kOpenStreams of them; ReadIso keeps the order.
    std::vector<std::size_t> openStreams;  // least recently read first
};

struct TreeBuilder {
    ImageTree& tree;
    const ImageFile& image;
    std::size_t maxNodes;
    TreeOptions treeOptions;
    // From the ISO 9660 tree of a bridge image: the times of its paths (UDF
    // has none that libudfread gives), and the paths that are links there.
    std::unordered_map<std::string, Times> isoTimes;
    std::unordered_set<std::string> isoLinks;
    Times fallbackTimes{};
    // Block lookups still allowed for all UDF files together, so that huge claimed sizes cannot
    // keep FileFromUdf busy without end.
    std::uint64_t udfBlockBudget = 0;

    std::uint32_t Add(Node node) {
        tree.nodes_.push_back(std::move(node));
        return static_cast<std::uint32_t>(tree.nodes_.size() - 1);
    }
    bool Full() const { return tree.nodes_.size() >= maxNodes; }
    // A directory whose listing goes again: damaged, and the nodes below it,
    // from first on, leave the tree, so that every node is one that a folder lists.
    void EmptyDamaged(std::uint32_t index, std::size_t first) {
        tree.nodes_.resize(first);
        tree.nodes_[index].damaged = true;
        tree.nodes_[index].children.clear();
    }

    // A child as a walk finds it, before it is named for Windows.
    struct Entry {
        std::string name;  // as the library gives it
        Node node;
        std::uint32_t firstBlock = 0;  // UDF: the first block of a file's data
    };

    // Names the directory's entries for Windows and appends them to it in their
    // order; descend(i, node) follows each directory once it is in the tree. A
    // tree that grows full leaves the directory damaged and empty.
    template <typename Descend>
    void AppendChildren(std::uint32_t index, std::vector<Entry>& entries, Descend descend) {
        const std::size_t first = tree.nodes_.size();
        std::vector<std::string> names;
        for (const Entry& entry : entries) names.push_back(entry.name);
        std::vector<std::string> served = treeOptions.windowsNames ? WindowsFolderNames(names)
                                                                   : LinuxFolderNames(names);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (Full()) {
                EmptyDamaged(index, first);
                return;
            }
            entries[i].node.name = served[i];
            bool directory = entries[i].node.directory;
            std::uint32_t childIndex = Add(std::move(entries[i].node));
            tree.nodes_[index].children.push_back(childIndex);
            if (directory) descend(i, childIndex);
        }
    }

    // ---- ISO 9660 through libisofs

    static void SetTimes(Node& node, IsoNode* iso) {
        node.mtime = iso_node_get_mtime(iso);
        node.atime = iso_node_get_atime(iso);
        node.ctime = iso_node_get_ctime(iso);
        // Keeps the permission bits with setuid, setgid and sticky, without the file type.
        node.mode = iso_node_get_permissions(iso) & 07777;
    }

    // Whether the file's record points at one of the guard's markers: of a
    // damaged directory (the file is the marker's only one), or of a damaged file.
    bool PointsAtMarker(IsoFile* file, bool ofFile) {
        int count = 0;
        iso_file_section* sections = nullptr;
        bool marker = false;
        const IsoGuard& guard = tree.library_->isoSource->guard;
        if (iso_file_get_old_image_sections(file, &count, &sections, 0) == 1 && count > 0) {
            // A file of several extents is damaged by any of its records.
            for (int i = 0; i < (ofFile ? count : 1); ++i)
                marker |= sections[i].size == 0 &&
                          (ofFile ? guard.IsDamagedFile(sections[i].block) : guard.IsMarker(sections[i].block));
        }
        std::free(sections);
        return marker;
    }

    // Chooses how a file will be read. A stream with an input stream beneath it is a filter, so
    // its recorded bytes are not the file's content and it gets a stream number. Other files get
    // one piece per recorded section, with file offsets that add up: sections of 4096 and 904
    // bytes start at 0 and 4096 in the file.
    void FileFromIso(Node& node, IsoFile* file) {
        node.size = static_cast<std::uint64_t>(std::max<off_t>(iso_file_get_size(file), 0));
        IsoStream* stream = iso_file_get_stream(file);
        if (stream && iso_stream_get_input_stream(stream, 0) != nullptr) {
            // A filter over the recorded bytes: zisofs, decoded by libisofs,
            // which trusts the block table it finds there.
            if (!SoundZisofs(file, node.size)) {
                node.damaged = true;
                return;
            }
            // The count before the push is the index the new entry will have.
            node.stream = static_cast<int>(tree.library_->streams.size());
            ImageTree::Library::Stream entry;
            entry.iso = stream;
            tree.library_->streams.push_back(entry);
            return;
        }
        int count = 0;
        iso_file_section* sections = nullptr;
        if (iso_file_get_old_image_sections(file, &count, &sections, 0) == 1) {
            std::uint64_t at = 0;
            for (int i = 0; i < count; ++i) {
                node.pieces.push_back({at, std::uint64_t{sections[i].block} * kBlockSize, sections[i].size});
                at += sections[i].size;
            }
        }
        std::free(sections);
    }

    // The zisofs header and block table of the recorded bytes: the magic, a
    // 16-byte header, a block size of 32 to 128 KiB, the decoded size that the
    // directory gives, and block pointers that run forward within the recorded
    // bytes, none of a block longer than deflate can make it.
    bool SoundZisofs(IsoFile* file, std::uint64_t size) {
        // The node's size comes from the directory and must match the header's 32-bit decoded
        // size, so a file of 4 GiB or more fails the check. That also bounds the table: with 32
        // KiB blocks it is about 512 KiB at most.
        static const unsigned char kMagic[8] = {0x37, 0xE4, 0x53, 0x96, 0xC9, 0xDB, 0xD6, 0x07};
        int count = 0;
        iso_file_section* sections = nullptr;
        if (iso_file_get_old_image_sections(file, &count, &sections, 0) != 1 || count < 1) {
            std::free(sections);
            return false;
        }
        // What is needed from the sections is copied out before the list is freed.
        std::uint64_t start = std::uint64_t{sections[0].block} * kBlockSize;
        std::uint64_t firstLength = sections[0].size;
        std::uint64_t recorded = 0;
        for (int i = 0; i < count; ++i) recorded += sections[i].size;
        std::free(sections);

        unsigned char header[16];
        // Header and table are read as one run of bytes, so both must fit in the first section;
        // later sections may lie elsewhere in the image.
        if (firstLength < sizeof header || !tree.image_->ReadAt(start, header, sizeof header)) return false;
        if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return false;
        std::uint32_t decoded = Le32(header + 8);
        unsigned log2 = header[13];
        // The header's length is recorded in units of four bytes, so 4 stands for 16 bytes; 15 to
        // 17 are the powers of two from 32 to 128 KiB.
        if (header[12] != 4 || log2 < 15 || log2 > 17 || decoded != size) return false;
        std::uint64_t block = std::uint64_t{1} << log2;
        // Rounded up, with one pointer more than there are blocks, since each block ends where the
        // next begins. A file of 100000 bytes in 32 KiB blocks has 4 blocks and 5 pointers: a
        // table of 20 bytes, so its data can start at byte 36 at the earliest.
        std::uint64_t blocks = (size + block - 1) / block;
        std::uint64_t tableBytes = (blocks + 1) * 4;
        // Tested before the allocation, so the table is no larger than the recorded section.
        if (sizeof header + tableBytes > firstLength) return false;
        std::vector<unsigned char> table(static_cast<std::size_t>(tableBytes));
        if (!tree.image_->ReadAt(start + sizeof header, table.data(), table.size())) return false;
        auto pointer = [&table](std::uint64_t i) -> std::uint64_t {
            return Le32(&table[static_cast<std::size_t>(i * 4)]);
        };
        // Leaves some room over the block size for data that does not shrink: 36928 bytes for a
        // block of 32768.
        std::uint64_t longest = block + block / 8 + 64;
        if (pointer(0) < sizeof header + tableBytes) return false;
        for (std::uint64_t i = 0; i < blocks; ++i) {
            // The order is tested first, so the unsigned subtraction cannot wrap. Equal pointers
            // pass: zisofs records a block of zeros with no bytes at all.
            if (pointer(i + 1) < pointer(i) || pointer(i + 1) - pointer(i) > longest) return false;
        }
        // The last pointer is the end of the data, compared with the sum of all sections and not
        // just the first.
        return pointer(blocks) <= recorded;
    }

    void WalkIso(IsoDir* dir, std::uint32_t index, int depth, const std::string& path, bool collectOnly) {
        IsoDirIter* iter = nullptr;
        if (iso_dir_get_children(dir, &iter) != 1) {
            if (!collectOnly) tree.nodes_[index].damaged = true;
            return;
        }
        std::vector<Entry> children;
        std::vector<IsoDir*> subdirs;
        IsoNode* child = nullptr;
        bool damaged = false;
        while (iso_dir_iter_next(iter, &child) == 1) {
            const char* rawName = iso_node_get_name(child);
            std::string name = rawName ? rawName : "";
            std::string childPath = path + "/" + name;
            Node node;
            SetTimes(node, child);
            switch (iso_node_get_type(child)) {
                case LIBISO_DIR:
                    node.directory = true;
                    break;
                case LIBISO_FILE:
                    if (PointsAtMarker(reinterpret_cast<IsoFile*>(child), false)) {
                        damaged = true;
                        continue;
                    }
                    if (PointsAtMarker(reinterpret_cast<IsoFile*>(child), true))
                        node.damaged = true;
                    else if (!collectOnly)
                        FileFromIso(node, reinterpret_cast<IsoFile*>(child));
                    break;
                case LIBISO_BOOT:
                    if (!collectOnly) BootCatalog(node);
                    break;
                case LIBISO_SYMLINK:
                    isoLinks.insert(childPath);
                    if (!treeOptions.links || collectOnly) continue;
                    node.link = true;
                    if (const char* target = iso_symlink_get_dest(reinterpret_cast<IsoSymlink*>(child)))
                        node.target = target;
                    break;
                default:  // devices, pipes, sockets
                    isoLinks.insert(childPath);
                    continue;
            }
            if (collectOnly) {
                isoTimes[childPath] = {node.mtime, node.atime, node.ctime, node.mode};
                if (node.directory && depth < kMaxDepth)
                    WalkIso(reinterpret_cast<IsoDir*>(child), 0, depth + 1, childPath, true);
                continue;
            }
            children.push_back({std::move(name), std::move(node)});
            subdirs.push_back(iso_node_get_type(child) == LIBISO_DIR ? reinterpret_cast<IsoDir*>(child) : nullptr);
        }
        iso_dir_iter_free(iter);
        if (collectOnly) return;
        if (damaged) {
            tree.nodes_[index].damaged = true;
            return;
        }
        AppendChildren(index, children, [&](std::size_t i, std::uint32_t childIndex) {
            if (depth + 1 > kMaxDepth)
                tree.nodes_[childIndex].damaged = true;
            else
                WalkIso(subdirs[i], childIndex, depth + 1, path + "/" + children[i].name, false);
        });
    }

    // The catalog gets a single piece at its block, so it is read from the image like any plain
    // file. The copy that libisofs returns is needed only for the success test and is freed at
    // once.
    void BootCatalog(Node& node) {
        IsoBoot* catalog = nullptr;
        std::uint32_t lba = 0;
        char* content = nullptr;
        off_t size = 0;
        if (iso_image_get_bootcat(tree.library_->isoImage, &catalog, &lba, &content, &size) == 1 && size > 0) {
            node.size = static_cast<std::uint64_t>(size);
            node.pieces.push_back({0, std::uint64_t{lba} * kBlockSize, node.size});
        } else {
            node.damaged = true;
        }
        std::free(content);
    }

    // Imports the ISO 9660 side; false when there is none that libisofs reads.
    // libisofs reads the El Torito boot catalog first and fails the whole
    // import when it cannot: the tree does not depend on it, so then the
    // import runs again without it. The boot images are not ours to serve.
    bool ImportIso(bool& rockRidge, int& treeLoaded, bool& hasPrimary) {
        InitLibisofs();
        if (ImportIsoOnce(false, rockRidge, treeLoaded)) return true;
        // Asked before the second attempt, which replaces the source and its guard. After a
        // successful first attempt it stays false, which does no harm: Load looks at it only when
        // neither file system could be read.
        hasPrimary = tree.library_->isoSource->guard.HasPrimary();
        // Without a boot record to hide, a second run would meet the same failure, so none is
        // made.
        return tree.library_->isoSource->guard.HasBootRecord() && ImportIsoOnce(true, rockRidge, treeLoaded);
    }

    bool ImportIsoOnce(bool withoutBootRecord, bool& rockRidge, int& treeLoaded) {
        auto& library = *tree.library_;
        // Each attempt gets a new guard, budget and read counts, so what the first one used up
        // does not burden the second.
        library.isoSource = std::make_unique<IsoSource>(image);
        if (withoutBootRecord) library.isoSource->guard.HideBootRecord();
        IsoDataSource& source = library.isoSource->source;
        // This is our own reference and is not given up: libisofs frees a source whose count falls
        // to zero, but this one is a member of IsoSource and was not allocated by itself.
        source.refcount = 1;
        source.open = SourceOpen;
        source.close = SourceClose;
        source.read_block = SourceRead;
        source.free_data = SourceFree;
        source.data = library.isoSource.get();

        IsoReadOpts* options = nullptr;
        if (iso_read_opts_new(&options, 0) != 1) return false;
        // Extended attributes and checksums have no place in the tree, so they are not loaded.
        iso_read_opts_set_no_aaip(options, 1);
        iso_read_opts_set_no_md5(options, 1);
        // For plain ISO 9660 names this takes off the version, so "README.TXT;1" arrives as
        // "README.TXT"; the next line does the same for Joliet.
        iso_read_opts_set_ecma119_map(options, 1);
        iso_read_opts_set_joliet_map(options, 1);
        iso_read_opts_set_input_charset(options, const_cast<char*>("UTF-8"));
        // The image goes on referring to the source after the import, which is why Library keeps
        // the source until the image is released.
        iso_read_opts_keep_import_src(options, 1);
        if (iso_image_new("kavrolt", &library.isoImage) != 1) {
            iso_read_opts_free(options);
            return false;
        }
        int result = iso_image_import(library.isoImage, &source, options, &library.features);
        iso_read_opts_free(options);
        // From here on reads are not limited, and the per-block counts are no longer needed.
        library.isoSource->importing = false;
        library.isoSource->reads.clear();
        // The pointers go back to null so that neither a second attempt nor the destructor meets a
        // released object.
        if (result < 0 || !library.features) {
            if (library.features) iso_read_image_features_destroy(library.features);
            library.features = nullptr;
            iso_image_unref(library.isoImage);
            library.isoImage = nullptr;
            return false;
        }
        rockRidge = iso_read_image_features_rr_loaded(library.features) == 1;
        // Tells which directory tree was used; Load turns 1 into Joliet and 2 into ISO 9660:1999.
        treeLoaded = iso_read_image_features_tree_loaded(library.features);
        iso_read_image_features_destroy(library.features);
        library.features = nullptr;
        return true;
    }

    // ---- UDF through libudfread

    bool OpenUdf() {
        // The callbacks and the input live in Library and so last as long as the volume that reads
        // through them. On failure udf is null again, which tells the destructor that nothing is
        // open.
        auto& library = *tree.library_;
        library.udfInput.input.read = UdfRead;
        library.udfInput.input.size = UdfSize;
        library.udfInput.image = &image;
        library.udf = udfread_init();
        if (!library.udf) return false;
        if (udfread_open_input(library.udf, &library.udfInput.input) < 0) {
            udfread_close(library.udf);
            library.udf = nullptr;
            return false;
        }
        return true;
    }

    // Asks for the place of each block and joins neighbours into pieces. When one block has no
    // place, or the budget does not cover the file, the whole file is left to libudfread as a
    // stream.
    void FileFromUdf(UDFFILE* file, Entry& entry, const std::string& path) {
        std::int64_t size = udfread_file_size(file);
        if (size < 0) {
            entry.node.damaged = true;
            return;
        }
        Node& node = entry.node;
        node.size = static_cast<std::uint64_t>(size);
        // Rounded up: 5000 bytes take 3 blocks, the last holding 904 bytes.
        std::uint64_t blocks = (node.size + kBlockSize - 1) / kBlockSize;
        bool mapped = blocks <= udfBlockBudget && blocks <= 0xFFFFFFFFu;
        for (std::uint64_t b = 0; mapped && b < blocks; ++b) {
            std::uint32_t lba = udfread_file_lba(file, static_cast<std::uint32_t>(b));
            // The first block also goes into the listing's signature in WalkUdf, where it tells
            // apart files with equal names and sizes.
            if (b == 0) entry.firstBlock = lba;
            // No block of its own (data inside the file entry, or not recorded): libudfread reads it.
            if (lba == 0) {
                mapped = false;
                break;
            }
            std::uint64_t offset = std::uint64_t{lba} * kBlockSize;
            std::uint64_t length = std::min<std::uint64_t>(kBlockSize, node.size - b * kBlockSize);
            // Joins a block to the piece before it when it follows directly in the image. A
            // 5000-byte file at blocks 300, 301 and 400 gets two pieces: 4096 bytes at 614400 and
            // 904 bytes at 819200.
            if (!node.pieces.empty() && node.pieces.back().offset + node.pieces.back().length == offset &&
                node.pieces.back().length % kBlockSize == 0)
                node.pieces.back().length += length;
            else
                node.pieces.push_back({b * kBlockSize, offset, length});
        }
        // The file is charged in full even if the loop stopped early; the minimum keeps the
        // unsigned budget from wrapping below zero.
        udfBlockBudget -= std::min(udfBlockBudget, blocks);
        // Pieces found before the failure are dropped, so a file is read by one route and not by a
        // mixture. An empty file needs neither.
        if (!mapped && blocks > 0) {
            node.pieces.clear();
            node.stream = static_cast<int>(tree.library_->streams.size());
            ImageTree::Library::Stream stream;
            stream.udfPath = path;
            tree.library_->streams.push_back(stream);
        }
    }

    // A path the ISO side does not know gets the image file's own modification time and mode 0, or
    // zeros throughout when the image is not a DiskImage.
    void ApplyIsoTimes(Node& node, const std::string& path) {
        auto found = isoTimes.find(path);
        Times times = found != isoTimes.end() ? found->second : fallbackTimes;
        node.mtime = times.mtime;
        node.atime = times.atime;
        node.ctime = times.ctime;
        node.mode = times.mode;
    }

    // Returns whether the walk below met the depth limit.
    bool WalkUdf(UDFDIR* dir, std::uint32_t index, int depth, const std::string& path,
                 std::vector<std::string>& ancestors, bool parentRepeats = false) {
        std::vector<Entry> entries;
        udfread_dirent dirent;
        while (udfread_readdir(dir, &dirent)) {
            if (!dirent.d_name) continue;
            std::string name = dirent.d_name;
            if (name.empty() || name == "." || name == "..") continue;
            std::string childPath = path + "/" + name;
            if (isoLinks.count(childPath)) continue;
            if (entries.size() + tree.nodes_.size() >= maxNodes) {
                tree.nodes_[index].damaged = true;
                return false;
            }
            Entry entry;
            entry.name = name;  // modified UTF-8, as libudfread gives it
            if (dirent.d_type == UDF_DT_DIR) {
                entry.node.directory = true;
            } else if (dirent.d_type == UDF_DT_REG) {
                UDFFILE* file = udfread_file_openat(dir, dirent.d_name);
                if (file) {
                    FileFromUdf(file, entry, childPath);
                    udfread_file_close(file);
                } else {
                    entry.node.damaged = true;
                }
            } else {
                continue;  // links and other kinds
            }
            ApplyIsoTimes(entry.node, childPath);
            entries.push_back(std::move(entry));
        }
        // libudfread names no directory by its place, so a directory that
        // lists itself or an ancestor is known by its listing: the same
        // names of the same files at the same blocks.
        std::string signature;
        bool anchored = false;
        for (const Entry& entry : entries) {
            signature += entry.name + '\0' + (entry.node.directory ? 'd' : 'f') + std::to_string(entry.node.size) +
                         ':' + std::to_string(entry.firstBlock) + '\0';
            anchored |= entry.firstBlock != 0;
        }
        bool repeats = std::find(ancestors.begin(), ancestors.end(), signature) != ancestors.end();
        if (repeats && anchored) {
            tree.nodes_[index].damaged = true;
            return false;
        }
        ancestors.push_back(signature);
        bool tooDeep = false;
        const std::size_t first = tree.nodes_.size();
        AppendChildren(index, entries, [&](std::size_t i, std::uint32_t childIndex) {
            if (depth + 1 > kMaxDepth) {
                tree.nodes_[childIndex].damaged = true;
                tooDeep = true;
                return;
            }
            UDFDIR* child = udfread_opendir_at(dir, entries[i].name.c_str());
            if (!child) {
                tree.nodes_[childIndex].damaged = true;
                return;
            }
            tooDeep |= WalkUdf(child, childIndex, depth + 1, path + "/" + entries[i].name, ancestors, repeats);
            udfread_closedir(child);
        });
        ancestors.pop_back();
        // Folders without files repeat an ancestor's listing in a sound tree
        // too, but not level after level down to the depth limit: that is a
        // loop, and it is cut where it starts.
        if (tooDeep && repeats && !parentRepeats) {
            EmptyDamaged(index, first);
            return false;
        }
        return tooDeep;
    }
};

std::vector<std::string> LinuxFolderNames(const std::vector<std::string>& names) {
    std::vector<std::string> fit;
    fit.reserve(names.size());
    for (std::string name : names) {
        std::replace(name.begin(), name.end(), '/', '_');
        if (name.empty() || name == "." || name == "..") name.insert(0, "_");
        fit.push_back(std::move(name));
    }
    // A name as it stands claims its place before one that was changed.
    std::unordered_set<std::string> taken;
    std::vector<bool> first(fit.size(), false);
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < fit.size(); ++i)
            if ((fit[i] == names[i]) == (pass == 0)) first[i] = taken.insert(fit[i]).second;
    for (std::size_t i = 0; i < fit.size(); ++i) {
        if (first[i]) continue;
        std::size_t dot = fit[i].rfind('.');
        if (dot == std::string::npos || dot == 0) dot = fit[i].size();
        for (int number = 2;; ++number) {
            std::string candidate = fit[i].substr(0, dot) + " (" + std::to_string(number) + ")" + fit[i].substr(dot);
            if (taken.insert(candidate).second) {
                fit[i] = std::move(candidate);
                break;
            }
        }
    }
    return fit;
}

// Constructor and destructor are defined in this file because library_ can be destroyed only where
// Library is a complete type.
ImageTree::ImageTree() : library_(std::make_unique<Library>()) {}
ImageTree::~ImageTree() = default;

std::unique_ptr<ImageTree> ImageTree::Load(std::shared_ptr<const ImageFile> image, TreeOptions options) {
    std::unique_ptr<ImageTree> tree(new ImageTree());
    tree->image_ = image;
    TreeBuilder builder{*tree, *image, MaxNodes(*image), options, {}, {}, {}, 0};
    if (auto* disk = dynamic_cast<const DiskImage*>(image.get()))
        builder.fallbackTimes = {disk->ModifiedTime(), disk->ModifiedTime(), disk->ModifiedTime(), 0};

    bool rockRidge = false;
    int treeLoaded = 0;
    bool hasPrimary = false;
    bool iso = builder.ImportIso(rockRidge, treeLoaded, hasPrimary);
    bool udf = !(options.rockRidgeFirst && iso && rockRidge) && builder.OpenUdf();
    if (!iso && !udf)
        throw LoadError(hasPrimary ? "the image's ISO 9660 file system is damaged"
                                   : "the image has no ISO 9660 or UDF file system that can be read");

    Node root;
    root.directory = true;
    std::uint32_t rootIndex = builder.Add(root);
    if (udf) {
        tree->kind_ = TreeKind::Udf;
        tree->label_ = Trimmed(udfread_get_volume_id(tree->library_->udf));
        if (iso) {
            IsoDir* isoRoot = iso_image_get_root(tree->library_->isoImage);
            builder.WalkIso(isoRoot, 0, 0, "", true);
            TreeBuilder::SetTimes(tree->nodes_[rootIndex], reinterpret_cast<IsoNode*>(isoRoot));
            if (tree->label_.empty()) tree->label_ = Trimmed(iso_image_get_volume_id(tree->library_->isoImage));
        } else {
            builder.ApplyIsoTimes(tree->nodes_[rootIndex], "");
        }
        builder.udfBlockBudget = image->Size() / kBlockSize * 4 + (1u << 20);
        UDFDIR* udfRoot = udfread_opendir(tree->library_->udf, "/");
        if (!udfRoot) throw LoadError("the image's UDF root folder cannot be read");
        std::vector<std::string> ancestors;
        builder.WalkUdf(udfRoot, rootIndex, 0, "", ancestors);
        udfread_closedir(udfRoot);
    } else {
        tree->kind_ = rockRidge         ? TreeKind::RockRidge
                      : treeLoaded == 1 ? TreeKind::Joliet
                      : treeLoaded == 2 ? TreeKind::Iso1999
                                        : TreeKind::Iso9660;
        tree->label_ = Trimmed(iso_image_get_volume_id(tree->library_->isoImage));
        IsoDir* isoRoot = iso_image_get_root(tree->library_->isoImage);
        TreeBuilder::SetTimes(tree->nodes_[rootIndex], reinterpret_cast<IsoNode*>(isoRoot));
        builder.WalkIso(isoRoot, rootIndex, 0, "", false);
    }
    if (tree->nodes_[rootIndex].damaged) throw LoadError("the image's root folder cannot be read");
    // Without Rock Ridge libisofs makes up permissions; they are not the image's.
    if (!rockRidge)
        for (Node& node : tree->nodes_) node.mode = 0;

    tree->IndexChildren();
    return tree;
}

// The folder number is mixed in so that one name found in many folders does not give the same hash
// each time.
std::size_t ImageTree::ChildKeyHash::operator()(const ChildKey& key) const noexcept {
    return std::hash<std::string_view>()(key.name) ^ (std::size_t{key.folder} * 0x9E3779B97F4A7C15u);
}

void ImageTree::IndexChildren() {
    // The root, which no folder lists, keeps itself as parent, and so do nodes left over from a
    // folder that was cut off.
    parents_.assign(nodes_.size(), kRoot);
    places_.assign(nodes_.size(), 0);
    children_.reserve(nodes_.size());
    for (std::uint32_t folder = 0; folder < nodes_.size(); ++folder) {
        const std::vector<std::uint32_t>& children = nodes_[folder].children;
        for (std::uint32_t place = 0; place < children.size(); ++place) {
            // Beside the parent, each child learns its place in the folder's list.
            parents_[children[place]] = folder;
            places_[children[place]] = place;
            children_.emplace(ChildKey{folder, nodes_[children[place]].name}, children[place]);
        }
    }
}

// The wider signed result has room for every 32-bit index as well as -1. A file has no children,
// so asking for a name below one also gives -1.
std::int64_t ImageTree::Child(std::uint32_t folder, std::string_view name) const {
    auto found = children_.find(ChildKey{folder, name});
    return found == children_.end() ? -1 : std::int64_t{found->second};
}

std::int64_t ImageTree::Find(const std::string& path) const {
    // Paths are absolute and use the served names exactly. For "/a/b" the loop first looks up "a"
    // in the root and then "b" in the node found.
    if (path.empty() || path[0] != '/') return -1;
    if (path.size() == 1) return kRoot;
    // A name after each '/': "/sub/" ends in an empty one, which no child has.
    std::int64_t node = kRoot;
    for (std::size_t from = 1;;) {
        const std::size_t end = path.find('/', from);
        // For the last name end is npos, and the oversized length is cut to what remains of the
        // path.
        node = Child(static_cast<std::uint32_t>(node), std::string_view(path).substr(from, end - from));
        if (node < 0 || end == std::string::npos) return node;
        from = end + 1;
    }
}

std::string ImageTree::Path(std::uint32_t index) const {
    if (index == kRoot) return "/";
    std::string path;
    // Climbs from the node to the root, putting each name in front. The step count cannot exceed
    // the number of nodes, so the climb ends even if the parents form a ring.
    for (std::size_t up = 0; index != kRoot && up < nodes_.size(); ++up, index = parents_[index])
        path.insert(0, "/" + nodes_[index].name);
    return path;
}

// Expects a range that Read has already cut to the file's size. With 4096 bytes at 614400 and 904
// at 819200, reading 200 bytes from offset 4000 takes 96 bytes at 618400 and then 104 at 819200.
std::int64_t ImageTree::ReadPieces(const Node& node, char* out, std::size_t count, std::uint64_t offset) const {
    // The first piece that ends after offset.
    auto piece = std::upper_bound(node.pieces.begin(), node.pieces.end(), offset,
                                  [](std::uint64_t at, const Piece& p) { return at < p.fileOffset + p.length; });
    std::size_t done = 0;
    while (done < count) {
        std::uint64_t at = offset + done;
        if (piece == node.pieces.end() || at < piece->fileOffset) return -1;  // bytes no piece holds
        std::uint64_t within = at - piece->fileOffset;
        std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, piece->length - within));
        if (!image_->ReadAt(piece->offset + within, out + done, chunk)) return -1;
        done += chunk;
        // Moves on once a piece is used up. This also steps over a piece of length 0, which would
        // otherwise hold the loop in place.
        if (within + chunk == piece->length) ++piece;
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t ImageTree::Library::ReadUdf(std::size_t index, char* out, std::size_t count, std::uint64_t offset) {
    // The file is opened anew for each read, so no UDF position has to be kept between calls.
    UDFFILE* udfFile = udfread_file_open(udf, streams[index].udfPath.c_str());
    if (!udfFile) return -1;
    std::size_t done = 0;
    if (udfread_file_seek(udfFile, static_cast<std::int64_t>(offset), UDF_SEEK_SET) ==
        static_cast<std::int64_t>(offset)) {
        while (done < count) {
            ssize_t got = udfread_file_read(udfFile, out + done, count - done);
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
    }
    udfread_file_close(udfFile);
    // A seek that missed or a read that stopped early counts as failure, and the caller does not
    // get a short count.
    return done == count ? static_cast<std::int64_t>(done) : -1;
}

std::int64_t ImageTree::Library::ReadIso(std::size_t index, std::uint64_t fileSize, char* out, std::size_t count,
                                         std::uint64_t offset) {
    // A libisofs stream only runs forward. A read that continues where the last one stopped reuses
    // the open stream; any other offset closes it and decodes again from the start. After reading
    // the first 65536 bytes, a read at 131072 reopens the stream and throws away 131072 bytes
    // first.
    Stream& stream = streams[index];
    auto& open = openStreams;
    auto close = [&](Stream& s) {
        if (s.open) iso_stream_close(s.iso);
        s.open = false;
    };
    // Taken off the list at once and put back at the end only if still open, so an early return
    // leaves no closed stream on it. Putting it back last also marks it as the most recently read.
    open.erase(std::remove(open.begin(), open.end(), index), open.end());
    if (stream.open && stream.position != offset) close(stream);
    if (!stream.open) {
        if (open.size() >= kOpenStreams) {
            // The front of the list was read longest ago, so it makes room.
            close(streams[open.front()]);
            open.erase(open.begin());
        }
        if (iso_stream_open(stream.iso) < 0) return -1;
        stream.open = true;
        stream.position = 0;
    }
    std::vector<char> skip;
    while (stream.position < offset) {
        skip.resize(65536);
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(skip.size(), offset - stream.position));
        int got = iso_stream_read(stream.iso, skip.data(), want);
        if (got <= 0) {
            // After a failed read the decoder's state is unknown, so the next call must start
            // afresh.
            close(stream);
            return -1;
        }
        stream.position += static_cast<std::uint64_t>(got);
    }
    std::size_t done = 0;
    while (done < count) {
        int got = iso_stream_read(stream.iso, out + done, count - done);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    // Lets a read that continues from here find the stream in place. At the file's end the stream
    // is closed, as a sequential reader will not need it again.
    stream.position += done;
    // Fewer bytes than the file's size promises is damage, not an end.
    if (done < count || stream.position >= fileSize) close(stream);
    if (done < count) return -1;
    if (stream.open) open.push_back(index);
    return static_cast<std::int64_t>(done);
}

// Returns -1 for a folder, damage or a failed read, 0 at or past the end, and otherwise the full
// count after it is cut to the file's size. Callers therefore see a short count only at the end of
// the file.
std::int64_t ImageTree::Read(std::uint32_t file, char* out, std::size_t count, std::uint64_t offset) const {
    const Node& node = nodes_[file];
    if (node.directory || node.damaged) return -1;
    // Tested before the subtraction below, which would wrap for an offset past the end.
    if (offset >= node.size) return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, node.size - offset));
    if (node.stream < 0) return ReadPieces(node, out, count, offset);

    // Streams share decoder positions, the open list and the UDF volume, so their reads take
    // turns. Pieces were served above without the lock, since ImageFile allows reads from any
    // thread.
    std::lock_guard<std::mutex> lock(streamLock_);
    const std::size_t index = static_cast<std::size_t>(node.stream);
    if (!library_->streams[index].udfPath.empty()) return library_->ReadUdf(index, out, count, offset);
    return library_->ReadIso(index, node.size, out, count, offset);
}

// Explains a failed Read by making its checks again in the same order. For a stream it names the
// library without another attempt; for pieces it reads the bytes again, so a fault that has passed
// meanwhile gives an empty string.
std::string ImageTree::ReadFailure(std::uint32_t file, std::size_t count, std::uint64_t offset) const {
    const Node& node = nodes_[file];
    if (node.directory) return "it is a folder";
    if (node.damaged) return "the file is damaged in the image";
    if (offset >= node.size) return "";
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, node.size - offset));
    if (node.stream >= 0)
        return library_->streams[static_cast<std::size_t>(node.stream)].udfPath.empty()
                   ? "libisofs cannot decode its zisofs bytes there"
                   : "libudfread cannot read its bytes there";
    // The pieces as ReadPieces() meets them.
    auto piece = std::upper_bound(node.pieces.begin(), node.pieces.end(), offset,
                                  [](std::uint64_t at, const Piece& p) { return at < p.fileOffset + p.length; });
    std::vector<char> bytes;
    for (std::uint64_t at = offset; at < offset + count; ++piece) {
        if (piece == node.pieces.end() || at < piece->fileOffset)
            return "no extent in the image holds its bytes from " + std::to_string(at) + " on";
        const std::uint64_t within = at - piece->fileOffset;
        // Takes the part of the request that lies in this piece, as ReadPieces does.
        bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(offset + count - at, piece->length - within)));
        // Asked apart from ReadAt, which returns false both for bytes outside the image and for a
        // failed read; the two have different causes and get different messages.
        if (!image_->Holds(piece->offset + within, bytes.size()))
            return "its extent of " + std::to_string(piece->length) + " bytes at byte " +
                   std::to_string(piece->offset) + " of the image runs past the image's end at " +
                   std::to_string(image_->Size());
        if (!image_->ReadAt(piece->offset + within, bytes.data(), bytes.size()))
            return "the image file cannot be read at byte " + std::to_string(piece->offset + within) +
                   " (it shrank, or its disk failed)";
        at += bytes.size();
    }
    return "";
}

const char* TreeKindName(TreeKind kind) {
    switch (kind) {
        case TreeKind::Udf:
            return "UDF";
        case TreeKind::RockRidge:
            return "Rock Ridge";
        case TreeKind::Joliet:
            return "Joliet";
        case TreeKind::Iso1999:
            return "ISO 9660:1999";
        case TreeKind::Iso9660:
            return "ISO 9660";
    }
    // Reached only by a value outside the enumeration. Without a default in the switch, compilers
    // can warn when a new kind has no name.
    return "?";
}

}  // namespace isofs
