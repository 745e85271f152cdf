#pragma once
// The run checks its own work: after the tree copy, every folder and file of
// the drive must be in the destination, each file with its size.
#include <string>
#include <vector>

namespace modVerify {

// The paths (relative to the drive's root, as "DOCS\A.TXT") of the drive's
// folders and files that are missing in destination, are of the other kind
// there, or are of another size; a folder of the drive that cannot be listed
// counts as well. notDelivered: full paths in destination that never count as
// arrived (our own tools, which take the place of the image's files of that name).
std::vector<std::wstring> FindIncompleteItems(const std::wstring& drive, const std::wstring& destination,
                                              const std::vector<std::wstring>& notDelivered);

// The box's text: the count, the destination, up to ten of the items, one a
// line, then how many more.
std::wstring IncompleteRunMessage(const std::vector<std::wstring>& items, const std::wstring& destination);

}  // namespace modVerify
