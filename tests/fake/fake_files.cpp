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
    auto found = FileWrites().failing.find(path);
    if (found != FileWrites().failing.end()) throw found->second;
    if (FileWrites().inUse && FileWrites().inUse(path)) RaiseError(5, L"Access is denied.");
}

std::wstring ParentOf(const std::wstring& path) {
    const auto slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? path : path.substr(0, slash);
}

[[noreturn]] void AccessDenied() { RaiseError(5, L"Access is denied."); }
}  // namespace
}  // namespace fake

namespace platform {

void RemoveFile(const std::wstring& path) {
    auto& fs = fake::Files();
    fake::FileWrites().log.push_back(L"remove " + path);
    fake::FailIfScripted(path);
    if (!fs.Exists(path) || fs.IsFolder(path)) RaiseError(2, L"The system cannot find the file specified.");
    if (fs.IsReadOnly(path)) fake::AccessDenied();
    fake::FileWrites().contents.erase(fs.Key(path));
    fs.Remove(path);
}

void WriteWholeFile(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
    auto& fs = fake::Files();
    fake::FileWrites().log.push_back(L"write " + path + L" " + std::to_wstring(bytes.size()));
    fake::FailIfScripted(path);
    if (!fs.IsFolder(fake::ParentOf(fs.Key(path)))) RaiseError(3, L"The system cannot find the path specified.");
    if (fs.IsFolder(path) || fs.IsReadOnly(path)) fake::AccessDenied();
    if (!fs.Exists(path)) fs.AddFile(path);  // an existing file keeps its attributes
    fake::FileWrites().contents[fs.Key(path)] = bytes;
}

void SetCurrentFolder(const std::wstring& path) {
    auto& fs = fake::Files();
    fake::FileWrites().log.push_back(L"cd " + path);
    fake::FailIfScripted(path);
    if (!fs.IsFolder(path)) RaiseError(3, L"The system cannot find the path specified.");
    const std::wstring key = fs.Key(path);
    fs.currentDrive = key.substr(0, 2);
    fs.currentFolders[fs.currentDrive] = key;  // a drive's root is kept as "C:"
}

std::wstring CurrentFolder() {
    const auto& fs = fake::Files();
    const auto found = fs.currentFolders.find(fs.currentDrive);
    const std::wstring folder = found == fs.currentFolders.end() ? fs.currentDrive : found->second;
    return folder.size() == 2 ? folder + L"\\" : folder;
}

}  // namespace platform
