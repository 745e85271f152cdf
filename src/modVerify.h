#pragma once
// The run checks its own work: after the tree copy, every folder and file of
// the drive must be in the destination, each file with its size.
#include <cstdint>
#include <string>
#include <vector>

namespace modVerify {

// The drive's tree as it was listed before the copy: what the copy must
// deliver. Sizes are taken before, since a drive may show a damaged file
// shorter once it has been read.
struct DriveTree {
    struct Item {
        std::wstring path;  // relative to the drive's root, as "DOCS\A.TXT"
        bool folder = false;
        std::uint64_t size = 0;
    };
    std::vector<Item> items;
    std::vector<std::wstring> unlisted;  // folders that could not be listed ("E:\" for the root)
};
DriveTree ReadDriveTree(const std::wstring& drive);

// The paths of the tree's folders and files that are missing in destination,
// are of the other kind there, or are of another size, and the folders that
// could not be listed; in path order, without regard to case. notDelivered:
// full paths in destination that never count as arrived (our own tools, which
// take the place of the image's files of that name).
std::vector<std::wstring> FindIncompleteItems(const DriveTree& tree, const std::wstring& destination,
                                              const std::vector<std::wstring>& notDelivered);

// The box's text: the count, the destination, up to ten of the items, one a
// line, then how many more.
std::wstring IncompleteRunMessage(const std::vector<std::wstring>& items, const std::wstring& destination);

}  // namespace modVerify
