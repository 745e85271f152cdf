#pragma once
// The file system's first-match listing, and making one folder.
#include <string>

namespace platform {

// Files: plain files only. FilesAndFolders: folders too, "." and ".." included.
// Hidden and system entries never count.
enum class Listing { Files, FilesAndFolders };

// The name (last component only) of the first entry that matches text, or the
// empty text when none does. The last component may hold "*" and "?"; a text
// ending in a backslash, or a drive alone ("E:"), stands for everything in that
// folder (for a drive alone, the drive's current folder). Throws AppError when
// the location cannot be listed at all: no such drive, no medium, a malformed name.
std::wstring FirstMatch(const std::wstring& text, Listing listing);

// Makes the one folder path; its parent must exist. Throws AppError when the
// folder cannot be made, also when something of that name exists already.
void MakeFolder(const std::wstring& path);

// Removes the folder path when it is empty; false when it is not (or cannot go).
bool RemoveEmptyFolder(const std::wstring& path);

}  // namespace platform
