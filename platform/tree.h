#pragma once
// Walking a folder tree with the sizes of its files, for paths of any length.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct TreeEntry {
    std::wstring name;  // the last component only
    bool folder = false;
    std::uint64_t size = 0;  // files only
};

// Every entry of the folder (hidden and system ones too, without "." and "..").
// Raises AppError when the folder cannot be listed.
std::vector<TreeEntry> ListFolderEntries(const std::wstring& folder);

// The entry at path, or nothing when there is none (or it cannot be looked at).
std::optional<TreeEntry> LookUpEntry(const std::wstring& path);

// The bytes free for this user on the drive that holds folder; nothing when
// that cannot be told.
std::optional<std::uint64_t> FreeBytesAt(const std::wstring& folder);

// Whether folder refuses new files: a file made there (and removed at once)
// cannot be made, for any reason but a full medium (denied, write-protected,
// a read-only file system, a folder that is gone).
bool RefusesNewFiles(const std::wstring& folder);

// Removes the file, also a read-only one; false when it cannot be removed.
bool RemoveFileEvenReadOnly(const std::wstring& path);

// Gives the file the current time as its last-write time, also a read-only
// one; false when it cannot.
bool StampWithCurrentTime(const std::wstring& path);

}  // namespace platform
