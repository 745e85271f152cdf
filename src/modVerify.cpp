#include "src/modVerify.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <map>
#include <optional>

#include "platform/error.h"
#include "platform/system.h"
#include "platform/tree.h"
#include "src/modTrace.h"

namespace modVerify {

namespace {

constexpr size_t ItemsShown = 10;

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
        // A path without a backslash names no folder to list, so it is looked up directly.
        if (slash == std::wstring::npos) return platform::LookUpEntry(path);
        const std::map<std::wstring, platform::TreeEntry>& entries = EntriesOf(path.substr(0, slash));
        const auto found = entries.find(Folded(path.substr(slash + 1)));
        if (found == entries.end()) return std::nullopt;
        return found->second;
    }

private:
    // The returned reference stays valid while more folders are added, because std::map does not
    // move its nodes. A failed listing is stored as an empty map and so is not tried again.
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
    // This comes first, since an entry of the right kind and size at such a path must still not
    // count.
    if (IsNotDelivered(target, notDelivered)) return false;
    const std::optional<platform::TreeEntry> found = destination.Find(target);
    if (!found || found->folder != item.folder) return false;
    // Sizes are compared for files only; a folder has arrived once a folder of that name exists.
    return item.folder || found->size == item.size;
}

}  // namespace

// A folder is recorded in items before it is queued for listing, so it precedes everything it
// holds. FilesThere depends on this order to know a parent's state before it meets the children.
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
            // A folder that fails to list is noted and the walk goes on; FindIncompleteItems later
            // reports it, since its contents cannot be checked.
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
    // Local to the call, so the listings show the destination as it is now and not as an earlier
    // call saw it.
    DestinationEntries entries;
    for (const DriveTree::Item& item : tree.items)
        if (!Arrived(item, Joined(destination, item.path), notDelivered, entries)) incomplete.push_back(item.path);
    // In path order, as a reader looks for them; a folder comes before what it holds.
    std::sort(incomplete.begin(), incomplete.end(),
              [](const std::wstring& a, const std::wstring& b) { return Folded(a) < Folded(b); });
    return incomplete;
}

namespace {

// For a folder, Present means that it stands there as a folder. Unknown means that a listing
// failed; it passes down to everything below and makes files count as possibly there.
enum class Before { Absent, Present, Unknown };

std::wstring ParentOf(const std::wstring& relative) {
    const size_t slash = relative.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : relative.substr(0, slash);
}

// Which of the image's files the destination holds now: each folder of the
// destination listed once, and a folder the destination lacks not at all.
std::set<std::wstring> FilesThere(const DriveTree& tree, const std::wstring& destination) {
    std::set<std::wstring> there;
    // The empty key is the destination itself, which ParentOf yields for top-level items. It is
    // taken as Present so that the first top-level item triggers its listing.
    std::map<std::wstring, Before> folders{{L"", Before::Present}};
    std::map<std::wstring, std::optional<std::map<std::wstring, bool>>> listings;  // folder -> name -> is a folder
    auto listing = [&](const std::wstring& folder) -> const std::optional<std::map<std::wstring, bool>>& {
        const std::wstring key = Folded(folder);
        auto listed = listings.find(key);
        if (listed != listings.end()) return listed->second;
        std::optional<std::map<std::wstring, bool>> entries;
        try {
            // Creating the map before listing separates an empty folder, which gives an empty map,
            // from a failed listing, which the handler turns into nullopt.
            entries.emplace();
            for (const platform::TreeEntry& entry : platform::ListFolderEntries(Joined(destination, folder)))
                entries->emplace(Folded(entry.name), entry.folder);
        } catch (const AppError&) {
            entries.reset();
        }
        return listings.emplace(key, std::move(entries)).first->second;
    };
    for (const DriveTree::Item& item : tree.items) {
        const std::wstring parent = ParentOf(item.path);
        const auto known = folders.find(Folded(parent));
        Before state = known == folders.end() ? Before::Unknown : known->second;
        bool isFolder = false;
        // Only a parent that is Present gets listed. Below an Absent folder nothing can exist, and
        // below an Unknown one nothing can be told, so the item takes over its parent's state.
        if (state == Before::Present) {
            const auto& entries = listing(parent);
            if (!entries) {
                state = Before::Unknown;
            } else {
                const size_t slash = item.path.find_last_of(L'\\');
                const auto found =
                    entries->find(Folded(slash == std::wstring::npos ? item.path : item.path.substr(slash + 1)));
                state = found == entries->end() ? Before::Absent : Before::Present;
                isFolder = found != entries->end() && found->second;
            }
        }
        // Where the destination has a file under the name of an image folder, the folder counts as
        // Absent, because nothing can lie below a file. An image file goes into the set unless it
        // is surely Absent, which keeps AfterCopy from deleting something that may have been there
        // first.
        if (item.folder)
            folders[Folded(item.path)] = state == Before::Present && !isFolder ? Before::Absent : state;
        else if (state != Before::Absent)
            there.insert(Folded(item.path));
    }
    return there;
}

std::uint64_t ImageBytes(const DriveTree& tree) {
    std::uint64_t bytes = 0;
    for (const DriveTree::Item& item : tree.items) bytes += item.size;
    return bytes;
}

}  // namespace

CopyCheck BeforeCopy(const std::wstring& drive, const std::wstring& destination) {
    CopyCheck check;
    {
        const modTrace::Step step("listing");
        check.image = ReadDriveTree(drive);
    }
    const modTrace::Step step("destination checks");
    check.destination = destination;
    check.filesBefore = FilesThere(check.image, destination);
    check.freeBefore = platform::FreeBytesAt(destination);
    return check;
}

CopyOutcome AfterCopy(const CopyCheck& check, const std::vector<std::wstring>& notDelivered) {
    CopyOutcome outcome;
    outcome.items = FindIncompleteItems(check.image, check.destination, notDelivered);
    if (outcome.items.empty()) return outcome;

    const std::uint64_t imageBytes = ImageBytes(check.image);
    if (platform::RefusesNewFiles(check.destination))
        outcome.cause = L"The destination cannot be written.";
    else if (check.freeBefore && *check.freeBefore < imageBytes)
        outcome.cause = L"The destination's drive has " + SizeText(*check.freeBefore) +
                        L" free where the image holds " + SizeText(imageBytes) + L".";
    else if (check.shellResult != 0)
        outcome.cause = ShellCopyCause(check.shellResult);

    std::set<std::wstring> incomplete;
    for (const std::wstring& item : outcome.items) incomplete.insert(Folded(item));
    for (const DriveTree::Item& item : check.image.items) {
        if (item.folder || !incomplete.count(Folded(item.path))) continue;
        const std::wstring target = Joined(check.destination, item.path);
        // Our own tools stand there in place of the image's files.
        if (IsNotDelivered(target, notDelivered)) continue;
        const std::optional<platform::TreeEntry> found = platform::LookUpEntry(target);
        if (!found || found->folder) continue;
        const bool madeByTheCopy = !check.filesBefore.count(Folded(item.path));
        if (!madeByTheCopy || !platform::RemoveFileEvenReadOnly(target)) platform::StampWithCurrentTime(target);
    }
    return outcome;
}

std::wstring ShellCopyCause(std::int32_t result) {
    // The shell's own codes, older than the system's error codes and
    // overlapping them ("SHFileOperationA function"); everything else is a
    // system error code.
    struct ShellCode {
        std::int32_t code;
        const wchar_t* meaning;
    };
    static const ShellCode codes[] = {
        {0x75, L"the copy was cancelled"},
        {0x78, L"the shell was denied access to the image's files"},
        {0x79, L"a path of the copy is longer than Windows allows (260 characters)"},
        {0x7C, L"a path of the copy is not valid"},
        {0x81, L"a file name of the copy is longer than Windows allows (260 characters)"},
        {0x82, L"the destination is a read-only CD"},
        {0x83, L"the destination is a read-only DVD"},
        {0x84, L"the destination is a CD that cannot be written"},
        {0x85, L"a file is too large for the destination's file system"},
        {0x402, L"an unknown error"},
        {0x10000, L"an error on the destination"},
    };
    std::wstring meaning;
    for (const ShellCode& shell : codes)
        if (shell.code == result) meaning = shell.meaning;
    if (meaning.empty()) {
        meaning = platform::ErrorText(static_cast<std::uint32_t>(result));
        while (!meaning.empty() && (meaning.back() == L'.' || meaning.back() == L' ')) meaning.pop_back();
    }
    wchar_t code[16];
    std::swprintf(code, 16, L"0x%X", static_cast<unsigned>(result));
    return std::wstring(L"The shell's copy ended with code ") + code + L": " + meaning + L".";
}

std::wstring Joined(const std::wstring& folder, const std::wstring& name) {
    // Top-level items get no leading backslash, so their relative path is the bare name.
    if (folder.empty()) return name;
    return folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

// Paths compare as Windows compares names: without regard to case.
std::wstring Folded(std::wstring path) {
    for (wchar_t& c : path) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return path;
}

std::wstring CountText(std::uint64_t value) {
    std::wstring digits = std::to_wstring(value);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, L',');
    return digits;
}

std::wstring SizeText(std::uint64_t bytes) {
    if (bytes < 1024) return CountText(bytes) + (bytes == 1 ? L" byte" : L" bytes");
    const wchar_t* const units[] = {L"KB", L"MB", L"GB"};
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    // 1,048,575 bytes is "1.0 MB", not "1,024.0 KB".
    while (unit + 1 < 3 && value * 10 + 0.5 >= 1024 * 10) {
        value /= 1024;
        ++unit;
    }
    const std::uint64_t tenths = static_cast<std::uint64_t>(value * 10 + 0.5);
    return CountText(tenths / 10) + L"." + std::to_wstring(tenths % 10) + L" " + units[unit];
}

std::wstring IncompleteRunMessage(const std::vector<std::wstring>& items, const std::wstring& destination,
                                  const std::wstring& cause) {
    const size_t count = items.size();
    // The folder stands on a line of its own, so that no wrapping breaks it.
    std::wstring text = CountText(count) + (count == 1 ? L" item" : L" items") +
                        L" of the image did not arrive whole in this folder:\r\n" + destination + L"\r\n";
    for (size_t n = 0; n < count && n < ItemsShown; ++n) text += L"\r\n" + items[n];
    if (count > ItemsShown) text += L"\r\nand " + CountText(count - ItemsShown) + L" more";
    if (!cause.empty()) text += L"\r\n" + cause;
    return text;
}

}  // namespace modVerify
