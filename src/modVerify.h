#pragma once
// The run checks its own work: after the tree copy, every folder and file of
// the drive must be in the destination, each file with its size.
#include <cstdint>
#include <optional>
#include <set>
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

// What a copy is checked against: the drive's tree as listed before it, and
// what the destination was before it.
struct CopyCheck {
    DriveTree image;
    std::wstring destination;
    // The image's files (paths folded to upper case) that the destination
    // held before the copy, or may have held where that could not be told.
    std::set<std::wstring> filesBefore;
    std::optional<std::uint64_t> freeBefore;  // on the destination's drive
    std::int32_t shellResult = 0;             // what the shell's copy returned (modCopy::CopyTree)
};
CopyCheck BeforeCopy(const std::wstring& drive, const std::wstring& destination);

struct CopyOutcome {
    std::vector<std::wstring> items;  // as FindIncompleteItems finds them
    std::wstring cause;               // one line that says why, or empty when it cannot be told
};
// After the copy: what did not arrive whole, and why where that can be told.
// A file among them does not keep the image's time, so that it cannot pass
// for a finished one: it is removed when the copy made it, and a file that
// was there before gets the current time.
CopyOutcome AfterCopy(const CopyCheck& check, const std::vector<std::wstring>& notDelivered);

// The cause line for a shell copy that ended with result (nonzero): its code
// and what it means.
std::wstring ShellCopyCause(std::int32_t result);

// A size as Explorer shows it, in units of 1,024: "1,023 bytes", "512.0 KB",
// "2.2 MB", "4.7 GB"; the one size format of the program's texts.
std::wstring SizeText(std::uint64_t bytes);

// A count with thousands separators: "6,000".
std::wstring CountText(std::uint64_t value);

// name in folder, with one backslash between them; name alone when folder is empty.
std::wstring Joined(const std::wstring& folder, const std::wstring& name);
// A path as Windows compares names: without regard to case.
std::wstring Folded(std::wstring path);

// The box's text: the count, the destination on a line of its own, a blank
// line, up to ten of the items, one a line, then how many more; the cause,
// when known, as the last line.
std::wstring IncompleteRunMessage(const std::vector<std::wstring>& items, const std::wstring& destination,
                                  const std::wstring& cause);

}  // namespace modVerify
