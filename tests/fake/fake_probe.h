#pragma once
// A small in-memory file system for the first-match listing and MakeFolder.
// Paths are absolute ("C:\a\b") or relative to a drive's current folder;
// names compare without regard to case, as on Windows.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fake {

struct Attributes {
    bool hidden = false;
    bool system = false;
};

struct FileSystemState {
    struct Entry {
        std::wstring name;  // as written
        bool folder = false;
        Attributes attributes;
    };
    // Keyed by the drive ("C:") and by the upper-cased full path of each entry.
    std::set<std::wstring> drives;
    std::map<std::wstring, Entry> entries;
    std::map<std::wstring, std::vector<std::wstring>> children;  // folder key -> child keys, in order
    std::map<std::wstring, std::wstring> currentFolders;         // "C:" -> "C:\kavrolt"
    std::wstring currentDrive = L"C:";
    std::set<std::wstring> unlistable;                // drives or folders whose listing fails
    std::set<std::wstring> readOnly;                  // drives or folders in which nothing can be made
    std::vector<std::wstring> listed;                 // every text given to FirstMatch, in order
    std::vector<std::wstring> made;                   // every folder MakeFolder made, in order
    Attributes newFolderAttributes;                   // given to the folders MakeFolder makes
    std::map<std::wstring, std::uint64_t> sizes;      // by key: a file's size, where not what was written
    std::map<std::wstring, std::uint64_t> freeBytes;  // by drive ("C:"); unknown where not set
    std::set<std::wstring> stamped;                   // keys of the files given the current time

    // Add an entry, making its drive and missing parent folders (plain) as well.
    void AddDrive(const std::wstring& drive);
    void AddFolder(const std::wstring& path, Attributes attributes = {});
    void AddFile(const std::wstring& path, Attributes attributes = {});
    bool Exists(const std::wstring& path) const;
    bool IsFolder(const std::wstring& path) const;
    // For the file-writing fake: an entry's key, removing one entry, and whether
    // nothing can be written at path.
    std::wstring Key(const std::wstring& path) const;
    bool Remove(const std::wstring& path);
    bool IsReadOnly(const std::wstring& path) const;
};
FileSystemState& Files();

}  // namespace fake
