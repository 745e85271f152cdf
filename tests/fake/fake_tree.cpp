// The tree walk over the in-memory file system of fake_probe.h; a file's size
// is what was written into it (fake_files.h) or what the test set.
#include "platform/error.h"
#include "platform/tree.h"
#include "tests/fake/fake_files.h"
#include "tests/fake/fake_probe.h"

namespace {

// A size set by hand hides the length of what was written, so a test can give a file a size
// without that much content.
std::uint64_t SizeOf(const std::wstring& key) {
    const auto& fs = fake::Files();
    const auto set = fs.sizes.find(key);
    if (set != fs.sizes.end()) return set->second;
    const auto written = fake::FileWrites().contents.find(key);
    return written == fake::FileWrites().contents.end() ? 0 : written->second.size();
}

platform::TreeEntry EntryOf(const std::wstring& key) {
    // at() throws for an unknown key, so LookUpEntry checks first that the entry exists.
    const auto& entry = fake::Files().entries.at(key);
    return {entry.name, entry.folder, entry.folder ? 0 : SizeOf(key)};
}

bool Unlistable(const std::wstring& key) {
    for (const std::wstring& mark : fake::Files().unlistable)
        if (fake::Files().Key(mark) == key) return true;
    return false;
}

}  // namespace

namespace platform {

std::vector<TreeEntry> ListFolderEntries(const std::wstring& folder) {
    auto& fs = fake::Files();
    // Stops at two characters, so "X:\" becomes "X:" and a bare drive is left as it is.
    std::wstring trimmed = folder;
    while (trimmed.size() > 2 && trimmed.back() == L'\\') trimmed.pop_back();
    const std::wstring key = fs.Key(trimmed);
    // A missing path, a file and a folder marked unlistable raise the same error, so callers
    // cannot tell them apart.
    if (!fs.IsFolder(key) || Unlistable(key))
        RaiseError(1117, L"The request could not be performed because of an I/O device error.");
    std::vector<TreeEntry> entries;
    for (const std::wstring& child : fs.children[key]) entries.push_back(EntryOf(child));
    return entries;
}

std::optional<TreeEntry> LookUpEntry(const std::wstring& path) {
    auto& fs = fake::Files();
    const std::wstring key = fs.Key(path);
    if (!fs.entries.count(key)) return std::nullopt;
    return EntryOf(key);
}

std::optional<std::uint64_t> FreeBytesAt(const std::wstring& folder) {
    const auto& fs = fake::Files();
    // Free space is kept per drive: the key of a folder on C: is cut to its first two characters.
    // No figure set gives nullopt, which is not the same as 0 bytes free.
    const auto found = fs.freeBytes.find(fs.Key(folder).substr(0, 2));
    if (found == fs.freeBytes.end()) return std::nullopt;
    return found->second;
}

bool RefusesNewFiles(const std::wstring& folder) { return fake::Files().IsReadOnly(folder); }

bool RemoveFileEvenReadOnly(const std::wstring& path) {
    auto& fs = fake::Files();
    if (!fs.Exists(path) || fs.IsFolder(path) || fs.IsReadOnly(path)) return false;
    fake::FileWrites().log.push_back(L"remove " + path);
    // Contents and size go along with the entry; a new file under the same path would otherwise
    // show the old size through SizeOf.
    fake::FileWrites().contents.erase(fs.Key(path));
    fs.sizes.erase(fs.Key(path));
    return fs.Remove(path);
}

bool StampWithCurrentTime(const std::wstring& path) {
    auto& fs = fake::Files();
    if (!fs.Exists(path) || fs.IsReadOnly(path)) return false;
    fs.stamped.insert(fs.Key(path));
    return true;
}

}  // namespace platform
