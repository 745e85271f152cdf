/*
 * Keeps a tree of drives, folders and files in maps and answers the platform's listing and folder
 * calls from it. Paths pass through Absolute first, which turns them into the upper-cased keys
 * that the maps share. An entry lives both in entries and in its parent's list in children, so Add
 * and Remove change the two together. Failures are raised as errors 75 and 76, while a listing
 * that finds nothing returns an empty name.
 */
#include "tests/fake/fake_probe.h"

#include <algorithm>
#include <cwctype>
#include <optional>

#include "platform/error.h"
#include "platform/probe.h"
#include "tests/fake/fake.h"

namespace fake {

FileSystemState& Files() {
    static FileSystemState state;
    return state;
}
static Resetter resetFiles([] { Files() = FileSystemState{}; });

namespace {

std::wstring Upper(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return text;
}

bool IsDriveAlone(const std::wstring& text) { return text.size() == 2 && text[1] == L':'; }

[[noreturn]] void Unlistable(const std::wstring& text) { RaiseError(76, L"Path not found: " + text); }

// The absolute, upper-cased form of path: "X:" for a drive's root, "X:\A\B" below it.
std::wstring Absolute(const FileSystemState& fs, std::wstring path) {
    // A path with a letter but no backslash after it, such as "D:x", starts from D:'s own current
    // folder, not from that of the current drive.
    std::wstring drive = fs.currentDrive;
    if (path.size() >= 2 && path[1] == L':') {
        drive = Upper(path.substr(0, 2));
        path.erase(0, 2);
    }
    std::wstring folder;
    if (!path.empty() && path[0] == L'\\') {
        folder = drive;
    } else {
        // A drive without a recorded current folder counts as being at its root.
        const auto current = fs.currentFolders.find(drive);
        // Trailing backslashes go, so that "C:\" becomes "C:" and each part can be appended with
        // exactly one backslash.
        folder = current == fs.currentFolders.end() ? drive : Upper(current->second);
        while (folder.size() > 2 && folder.back() == L'\\') folder.pop_back();
    }
    size_t start = 0;
    // Empty parts from leading, doubled or trailing backslashes are skipped. For "C:\a\..\b" the
    // folder goes from "C:" to "C:\A", back to "C:", and ends as "C:\B".
    while (start <= path.size()) {
        const size_t end = std::min(path.find(L'\\', start), path.size());
        const std::wstring part = Upper(path.substr(start, end - start));
        if (part == L"..") {
            const auto slash = folder.find_last_of(L'\\');
            // At the root there is no backslash left to cut at, so ".." stays there.
            if (slash != std::wstring::npos) folder.erase(slash);
        } else if (!part.empty() && part != L".") {
            folder += L"\\" + part;
        }
        start = end + 1;
    }
    return folder;
}

// A drive is its own parent; Marked relies on this to end its climb.
std::wstring ParentOf(const std::wstring& key) {
    const auto slash = key.find_last_of(L'\\');
    return slash == std::wstring::npos ? key : key.substr(0, slash);
}

// Takes the path as the caller wrote it, since an entry's name keeps its case while its key does
// not. The colon counts as a separator for paths like "E:name".
std::wstring LastComponent(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\:");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool Matches(const std::wstring& pattern, const std::wstring& name) {
    if (pattern.empty()) return name.empty();
    // The star tries every tail of the name, the empty one included. With "*.TXT" and "A.TXT",
    // skipping nothing fails on "A" against the dot, and skipping one character leaves ".TXT",
    // which matches.
    if (pattern[0] == L'*') {
        for (size_t skip = 0; skip <= name.size(); ++skip)
            if (Matches(pattern.substr(1), name.substr(skip))) return true;
        return false;
    }
    if (name.empty()) return false;
    if (pattern[0] != L'?' &&
        std::towupper(static_cast<wint_t>(pattern[0])) != std::towupper(static_cast<wint_t>(name[0])))
        return false;
    return Matches(pattern.substr(1), name.substr(1));
}

// Marked unlistable (or read-only) itself or through one of its parents.
bool Marked(const std::set<std::wstring>& marks, std::wstring key) {
    // Climbs from the key to its drive: "E:\A\B", "E:\A", "E:". Marks are only upper-cased, not
    // resolved, so they must be full paths without a trailing backslash: "e:" marks the drive,
    // "E:\" matches nothing.
    for (;;) {
        for (const auto& mark : marks)
            if (Upper(mark) == key) return true;
        const std::wstring parent = ParentOf(key);
        if (parent == key) return false;
        key = parent;
    }
}

void Add(FileSystemState& fs, const std::wstring& path, bool folder, Attributes attributes) {
    const std::wstring key = Absolute(fs, path);
    if (key.size() == 2) {
        fs.drives.insert(key);
        return;
    }
    const std::wstring parent = ParentOf(key);
    // Recurses up to the drive, so adding "E:\docs\a.txt" to an empty system first makes E: and
    // then the folder. Parents made this way are named from the key, hence "DOCS".
    if (!fs.Exists(parent)) Add(fs, parent, true, {});
    // Must come before the entry is stored, or the key would already count as present and not be
    // listed under its parent. Adding a path again keeps its place and replaces its name, kind and
    // attributes.
    if (!fs.entries.count(key)) fs.children[parent].push_back(key);
    fs.entries[key] = {LastComponent(path), folder, attributes};
}

}  // namespace

void FileSystemState::AddDrive(const std::wstring& drive) { drives.insert(Upper(drive.substr(0, 2))); }
void FileSystemState::AddFolder(const std::wstring& path, Attributes attributes) { Add(*this, path, true, attributes); }
void FileSystemState::AddFile(const std::wstring& path, Attributes attributes) { Add(*this, path, false, attributes); }

bool FileSystemState::Exists(const std::wstring& path) const {
    const std::wstring key = Absolute(*this, path);
    return key.size() == 2 ? drives.count(key) > 0 : entries.count(key) > 0;
}

bool FileSystemState::IsFolder(const std::wstring& path) const {
    const std::wstring key = Absolute(*this, path);
    if (key.size() == 2) return drives.count(key) > 0;
    const auto entry = entries.find(key);
    return entry != entries.end() && entry->second.folder;
}

std::wstring FileSystemState::Key(const std::wstring& path) const { return Absolute(*this, path); }

// Removes one entry only and does not touch what lies below a folder. A drive has no entry, so the
// result for it is false.
bool FileSystemState::Remove(const std::wstring& path) {
    const std::wstring key = Absolute(*this, path);
    if (!entries.erase(key)) return false;
    auto& siblings = children[ParentOf(key)];
    siblings.erase(std::remove(siblings.begin(), siblings.end(), key), siblings.end());
    return true;
}

bool FileSystemState::IsReadOnly(const std::wstring& path) const { return Marked(readOnly, Absolute(*this, path)); }

}  // namespace fake

namespace platform {

std::wstring FirstMatch(const std::wstring& text, Listing listing) {
    auto& fs = fake::Files();
    // Logged before any check, so texts whose listing fails are recorded too.
    fs.listed.push_back(text);
    if (text.empty()) fake::Unlistable(text);

    std::wstring folderText;
    std::wstring pattern;
    if (fake::IsDriveAlone(text)) {
        // A bare "E:" lists that drive's current folder, not its root; the dot adds nothing to the
        // resolved path.
        folderText = text + L".";
        pattern = L"*";
    } else if (text.back() == L'\\') {
        folderText = text;
        pattern = L"*";
    } else {
        const auto slash = text.find_last_of(L"\\:");
        folderText = slash == std::wstring::npos ? std::wstring() : text.substr(0, slash + 1);
        if (folderText.size() == 2) folderText += L".";  // "E:name" is relative to E:'s current folder
        pattern = text.substr(slash == std::wstring::npos ? 0 : slash + 1);
    }
    // Wildcards are allowed only in the last component.
    if (folderText.find_first_of(L"*?") != std::wstring::npos) fake::Unlistable(text);
    // On Windows "*.*" also finds names without a dot, which Matches would turn down.
    if (pattern == L"*.*") pattern = L"*";

    const std::wstring folder = fake::Absolute(fs, folderText);
    // A missing drive raises an error, whereas a missing folder on an existing drive merely has no
    // match.
    if (!fs.drives.count(folder.substr(0, 2)) || fake::Marked(fs.unlistable, folder)) fake::Unlistable(text);
    if (!fs.IsFolder(folder)) return {};

    std::vector<fake::FileSystemState::Entry> entries;
    // Below the root these two come first, so "*" yields "." even in an empty folder unless only
    // files are asked for.
    if (folder.size() > 2) {
        entries.push_back({L".", true, {}});
        entries.push_back({L"..", true, {}});
    }
    for (const auto& key : fs.children[folder]) entries.push_back(fs.entries.at(key));
    for (const auto& entry : entries) {
        if (entry.attributes.hidden || entry.attributes.system) continue;
        if (listing == Listing::Files && entry.folder) continue;
        if (fake::Matches(pattern, entry.name)) return entry.name;
    }
    return {};
}

void MakeFolder(const std::wstring& path) {
    auto& fs = fake::Files();
    std::wstring trimmed = path;
    // Without this the new entry's name would be empty, as nothing follows the last backslash.
    if (trimmed.size() > 3 && trimmed.back() == L'\\') trimmed.pop_back();
    if (trimmed.empty()) RaiseError(76, L"Path not found");
    const std::wstring key = fake::Absolute(fs, trimmed);
    const std::wstring parent = fake::ParentOf(key);
    // Tested before the drive and parent, so a bare root gives error 75 even where the drive does
    // not exist.
    if (key.size() == 2 || fs.Exists(key)) RaiseError(75, L"Path/File access error");
    if (!fs.drives.count(key.substr(0, 2)) || !fs.IsFolder(parent)) RaiseError(76, L"Path not found");
    if (fake::Marked(fs.readOnly, parent)) RaiseError(75, L"Path/File access error");
    fs.AddFolder(trimmed, fs.newFolderAttributes);
    fs.made.push_back(path);
}

bool RemoveEmptyFolder(const std::wstring& path) {
    auto& fs = fake::Files();
    const std::wstring key = fake::Absolute(fs, path);
    // Hidden and system entries count as content here, although FirstMatch passes over them.
    if (!fs.IsFolder(key) || !fs.children[key].empty()) return false;
    return fs.Remove(key);
}

}  // namespace platform
