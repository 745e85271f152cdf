#pragma once
// The tree that one image serves, read once at the start, and the reads of
// its files. Portable: the FUSE glue and the tests drive it alike.
//
// The tree is the image's UDF file system when it has one, else Rock Ridge,
// else Joliet, else ISO 9660:1999, else plain ISO 9660 without the ";1"
// version suffix. Names are made fit for Windows (WindowsNames.h). Symbolic
// links and device files are left out. Both of these are options of Load:
// the native extraction takes Rock Ridge before UDF, Linux names and links.
// Damage is never served as data: a
// read that touches bytes outside the image, or that the image cannot give,
// fails; a directory that lies outside the image or inside itself is a
// damaged directory, whose listing fails, and the rest is served.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ImageFile.h"

namespace isofs {

enum class TreeKind { Udf, RockRidge, Joliet, Iso1999, Iso9660 };

// A run of a file's bytes, in the image.
struct Piece {
    std::uint64_t fileOffset;  // where in the file it starts
    std::uint64_t offset;      // where in the image
    std::uint64_t length;
};

struct Node {
    std::string name;  // as served; "" for the root
    bool directory = false;
    bool damaged = false;  // a directory that cannot be listed, a file that cannot be opened
    std::uint64_t size = 0;
    std::int64_t mtime = 0, atime = 0, ctime = 0;
    std::uint32_t mode = 0;               // permission bits from Rock Ridge; 0 when the image has none
    bool link = false;                    // a symbolic link (only with TreeOptions::links)
    std::string target;                   // a link's target, as the image records it
    std::vector<std::uint32_t> children;  // directories: in directory order
    std::vector<Piece> pieces;            // files read straight from the image
    int stream = -1;                      // files a library must decode: its index
};

class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a tree is read: as the server serves it to Windows (the default), or
// for a Linux folder.
struct TreeOptions {
    // Windows names (WindowsNames.h); else Linux names (LinuxFolderNames).
    bool windowsNames = true;
    // Symbolic links as nodes with their targets; else they are left out.
    bool links = false;
    // Rock Ridge, where the image has it, before UDF: its names, modes and
    // links are the ones a Linux folder can hold.
    bool rockRidgeFirst = false;
    static TreeOptions Linux() { return {false, true, true}; }
};

// The names of one folder, in directory order, as a Linux folder can hold
// them: unchanged, but that "/" becomes "_", an empty name "_", "." and ".."
// get a leading "_", and of names that are then the same the first stays and
// the others get " (2)", " (3)", ... before the extension.
std::vector<std::string> LinuxFolderNames(const std::vector<std::string>& names);

class ImageTree {
public:
    // Reads the whole tree; throws LoadError when the image has no tree that
    // can be served (not an image, or its root cannot be read).
    static std::unique_ptr<ImageTree> Load(std::shared_ptr<const ImageFile> image, TreeOptions options = {});
    ~ImageTree();

    TreeKind Kind() const { return kind_; }
    const std::string& Label() const { return label_; }
    const Node& At(std::uint32_t index) const { return nodes_[index]; }
    std::size_t NodeCount() const { return nodes_.size(); }
    static constexpr std::uint32_t kRoot = 0;

    // The child of a folder by its served name, exactly as served; -1 when
    // there is none (also for a file, or an index past the last node).
    std::int64_t Child(std::uint32_t folder, std::string_view name) const;
    // The folder a node is listed in (the root's is the root itself), and its
    // place among that folder's children.
    std::uint32_t Parent(std::uint32_t index) const { return parents_[index]; }
    std::uint32_t Place(std::uint32_t index) const { return places_[index]; }

    // The node at a path of served names ("/", "/a/b"); -1 when there is none.
    std::int64_t Find(const std::string& path) const;
    // A node's path of served names, as Find() takes it.
    std::string Path(std::uint32_t index) const;

    // Reads up to count bytes of a file from offset on; the bytes read (count,
    // or fewer at the file's end), or -1 when any of them cannot be read.
    // Safe from any thread.
    std::int64_t Read(std::uint32_t file, char* out, std::size_t count, std::uint64_t offset) const;
    // Why Read() of these bytes gives -1, in words for a log; "" when it does not.
    std::string ReadFailure(std::uint32_t file, std::size_t count, std::uint64_t offset) const;

    // Implementation parts, public for the loaders in ImageTree.cpp.
    struct Library;
    ImageTree();

private:
    friend struct TreeBuilder;
    std::int64_t ReadPieces(const Node& node, char* out, std::size_t count, std::uint64_t offset) const;
    void IndexChildren();

    // A child's key: its folder and its name, which points into nodes_ (never
    // changed once the tree is read).
    struct ChildKey {
        std::uint32_t folder;
        std::string_view name;
        bool operator==(const ChildKey& other) const { return folder == other.folder && name == other.name; }
    };
    struct ChildKeyHash {
        std::size_t operator()(const ChildKey& key) const noexcept;
    };

    std::shared_ptr<const ImageFile> image_;
    TreeKind kind_ = TreeKind::Iso9660;
    std::string label_;
    std::vector<Node> nodes_;
    std::vector<std::uint32_t> parents_, places_;
    std::unordered_map<ChildKey, std::uint32_t, ChildKeyHash> children_;
    std::unique_ptr<Library> library_;
    mutable std::mutex streamLock_;
};

const char* TreeKindName(TreeKind kind);

}  // namespace isofs
