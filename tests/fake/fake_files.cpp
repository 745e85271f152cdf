/*
 * Carries out file writes, deletes, holds and folder changes on the entries of Files(), while
 * FileWrites() keeps the bytes, the holds and the log. Deletes, writes and folder changes are
 * logged before any check, so a failed attempt shows in the log too. Scripted failures come next,
 * and then the errors that follow from the state of the entry.
 */
#include "tests/fake/fake_files.h"

#include "platform/files.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_probe.h"

namespace fake {
FileWriteState& FileWrites() {
    static FileWriteState state;
    return state;
}
static Resetter resetFileWrites([] { FileWrites() = FileWriteState{}; });

std::optional<std::vector<std::uint8_t>> Contents(const std::wstring& path) {
    auto found = FileWrites().contents.find(Files().Key(path));
    if (found == FileWrites().contents.end()) return std::nullopt;
    return found->second;
}

namespace {
void FailIfScripted(const std::wstring& path) {
    // Matched against the path exactly as the caller spelled it, not by entry key. A scripted
    // error takes precedence over inUse.
    auto found = FileWrites().failing.find(path);
    if (found != FileWrites().failing.end()) throw found->second;
    if (FileWrites().inUse && FileWrites().inUse(path)) RaiseError(5, L"Access is denied.");
}

std::wstring ParentOf(const std::wstring& path) {
    const auto slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? path : path.substr(0, slash);
}

[[noreturn]] void AccessDenied() { RaiseError(5, L"Access is denied."); }

bool Held(const std::wstring& path) {
    const auto& state = FileWrites();
    const auto found = state.holds.find(Files().Key(path));
    return (found != state.holds.end() && found->second > 0) || (state.heldElsewhere && state.heldElsewhere(path));
}

void FailIfHeld(const std::wstring& path) {
    if (Held(path)) RaiseError(32, L"The process cannot access the file because it is being used by another process.");
}
}  // namespace
}  // namespace fake

namespace platform {

void RemoveFile(const std::wstring& path) {
    auto& fs = fake::Files();
    fake::FileWrites().log.push_back(L"remove " + path);
    fake::FailIfScripted(path);
    fake::FailIfHeld(path);
    if (!fs.Exists(path) || fs.IsFolder(path)) RaiseError(2, L"The system cannot find the file specified.");
    // Reached only for an existing file, so a missing one gives error 2 and a read-only one error
    // 5.
    if (fs.IsReadOnly(path)) fake::AccessDenied();
    fake::FileWrites().contents.erase(fs.Key(path));
    fs.Remove(path);
}

void WriteWholeFile(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
    auto& fs = fake::Files();
    fake::FileWrites().log.push_back(L"write " + path + L" " + std::to_wstring(bytes.size()));
    fake::FailIfScripted(path);
    fake::FailIfHeld(path);
    // The parent is taken from the entry key and must already exist; a write does not create
    // folders.
    if (!fs.IsFolder(fake::ParentOf(fs.Key(path)))) RaiseError(3, L"The system cannot find the path specified.");
    if (fs.IsFolder(path) || fs.IsReadOnly(path)) fake::AccessDenied();
    if (!fs.Exists(path)) fs.AddFile(path);  // an existing file keeps its attributes
    fake::FileWrites().contents[fs.Key(path)] = bytes;
}

bool RemoveFileUnlessInUse(const std::wstring& path) {
    try {
        RemoveFile(path);
        return true;
    } catch (const AppError& error) {
        // Error 5 also covers a read-only file and 32 a held one. Others, such as 2 for a missing
        // file, go on to the caller.
        if (error.number == 5 || error.number == 32) return false;
        throw;
    }
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::wstring& path) {
    auto& fs = fake::Files();
    if (!fs.Exists(path) || fs.IsFolder(path)) return std::nullopt;
    const auto found = fake::FileWrites().contents.find(fs.Key(path));
    // An existing file that was never written to reads as empty; nullopt is kept for a missing
    // file or a folder.
    return found == fake::FileWrites().contents.end() ? std::vector<std::uint8_t>{} : found->second;
}

bool IsExistingFolder(const std::wstring& path) { return fake::Files().IsFolder(path); }

void ReleaseFileHold(FileHoldValue hold) {
    auto& keys = fake::FileWrites().holdKeys;
    const auto found = keys.find(hold);
    // An unknown value is ignored, including the 0 that HoldFile returns for a missing file, so a
    // second release does not lower the count again.
    if (found == keys.end()) return;
    --fake::FileWrites().holds[found->second];
    keys.erase(found);
}

FileHoldValue HoldFile(const std::wstring& path) {
    auto& fs = fake::Files();
    if (!fs.Exists(path) || fs.IsFolder(path)) return 0;
    fake::FileWrites().log.push_back(L"hold " + path);
    ++fake::FileWrites().holds[fs.Key(path)];
    auto& keys = fake::FileWrites().holdKeys;
    // One above the highest open hold: with 1 and 3 open, the next is 4.
    const FileHoldValue hold = keys.empty() ? 1 : keys.rbegin()->first + 1;
    keys[hold] = fs.Key(path);
    return hold;
}

void SetCurrentFolder(const std::wstring& path) {
    auto& fs = fake::Files();
    fake::FileWrites().log.push_back(L"cd " + path);
    fake::FailIfScripted(path);
    if (!fs.IsFolder(path)) RaiseError(3, L"The system cannot find the path specified.");
    const std::wstring key = fs.Key(path);
    fs.currentDrive = key.substr(0, 2);
    // Each drive remembers its own folder, keyed by the first two characters of the entry key.
    fs.currentFolders[fs.currentDrive] = key;  // a drive's root is kept as "C:"
}

std::wstring CurrentFolder() {
    const auto& fs = fake::Files();
    const auto found = fs.currentFolders.find(fs.currentDrive);
    // A drive with no folder set stands at its root, which is returned with a backslash, as "C:\".
    const std::wstring folder = found == fs.currentFolders.end() ? fs.currentDrive : found->second;
    return folder.size() == 2 ? folder + L"\\" : folder;
}

}  // namespace platform
