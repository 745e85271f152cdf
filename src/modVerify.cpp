#include "src/modVerify.h"

#include <algorithm>
#include <cwctype>
#include <map>
#include <optional>

#include "platform/tree.h"
#include "src/AppError.h"

namespace modVerify {

namespace {

constexpr size_t ItemsShown = 10;

std::wstring Joined(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty()) return name;
    return folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

// Paths compare as Windows compares names: without regard to case.
std::wstring Folded(std::wstring path) {
    for (wchar_t& c : path) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return path;
}

bool IsNotDelivered(const std::wstring& path, const std::vector<std::wstring>& notDelivered) {
    const std::wstring folded = Folded(path);
    for (const std::wstring& other : notDelivered)
        if (Folded(other) == folded) return true;
    return false;
}

// The destination's entries, each folder listed once when it is first asked
// about: a look-up per file costs far more on a tree of thousands.
class DestinationEntries {
public:
    std::optional<platform::TreeEntry> Find(const std::wstring& path) {
        const size_t slash = path.find_last_of(L'\\');
        if (slash == std::wstring::npos) return platform::LookUpEntry(path);
        const std::map<std::wstring, platform::TreeEntry>& entries = EntriesOf(path.substr(0, slash));
        const auto found = entries.find(Folded(path.substr(slash + 1)));
        if (found == entries.end()) return std::nullopt;
        return found->second;
    }

private:
    const std::map<std::wstring, platform::TreeEntry>& EntriesOf(const std::wstring& folder) {
        const std::wstring key = Folded(folder);
        auto listed = folders_.find(key);
        if (listed != folders_.end()) return listed->second;
        std::map<std::wstring, platform::TreeEntry> entries;
        try {
            for (platform::TreeEntry& entry : platform::ListFolderEntries(folder))
                entries.emplace(Folded(entry.name), std::move(entry));
        } catch (const AppError&) {
            // A folder that cannot be listed delivered nothing.
        }
        return folders_.emplace(key, std::move(entries)).first->second;
    }

    std::map<std::wstring, std::map<std::wstring, platform::TreeEntry>> folders_;
};

bool Arrived(const DriveTree::Item& item, const std::wstring& target, const std::vector<std::wstring>& notDelivered,
             DestinationEntries& destination) {
    if (IsNotDelivered(target, notDelivered)) return false;
    const std::optional<platform::TreeEntry> found = destination.Find(target);
    if (!found || found->folder != item.folder) return false;
    return item.folder || found->size == item.size;
}

}  // namespace

DriveTree ReadDriveTree(const std::wstring& drive) {
    DriveTree tree;
    // Folders still to walk, relative to the drive's root; an explicit list
    // rather than recursion, so a deep tree cannot exhaust the stack.
    std::vector<std::wstring> folders{L""};
    while (!folders.empty()) {
        const std::wstring relative = folders.back();
        folders.pop_back();
        std::vector<platform::TreeEntry> entries;
        try {
            entries = platform::ListFolderEntries(Joined(drive + L"\\", relative));
        } catch (const AppError&) {
            tree.unlisted.push_back(relative.empty() ? drive + L"\\" : relative);
            continue;
        }
        for (const platform::TreeEntry& entry : entries) {
            const std::wstring path = Joined(relative, entry.name);
            tree.items.push_back({path, entry.folder, entry.size});
            if (entry.folder) folders.push_back(path);
        }
    }
    return tree;
}

std::vector<std::wstring> FindIncompleteItems(const DriveTree& tree, const std::wstring& destination,
                                              const std::vector<std::wstring>& notDelivered) {
    std::vector<std::wstring> incomplete = tree.unlisted;
    DestinationEntries entries;
    for (const DriveTree::Item& item : tree.items)
        if (!Arrived(item, Joined(destination, item.path), notDelivered, entries)) incomplete.push_back(item.path);
    // In path order, as a reader looks for them; a folder comes before what it holds.
    std::sort(incomplete.begin(), incomplete.end(),
              [](const std::wstring& a, const std::wstring& b) { return Folded(a) < Folded(b); });
    return incomplete;
}

std::wstring IncompleteRunMessage(const std::vector<std::wstring>& items, const std::wstring& destination) {
    const size_t count = items.size();
    std::wstring text = std::to_wstring(count) + (count == 1 ? L" item" : L" items") +
                        L" of the image did not arrive whole in " + destination + L":";
    for (size_t n = 0; n < count && n < ItemsShown; ++n) text += L"\r\n" + items[n];
    if (count > ItemsShown) text += L"\r\nand " + std::to_wstring(count - ItemsShown) + L" more";
    return text;
}

}  // namespace modVerify
