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

}  // namespace platform
