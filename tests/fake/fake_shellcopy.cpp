/*
 * Records what is handed to the shell's copy call and, when a test asks for it, plays the copy on
 * the fake file system. ShellFileOperation takes source and destination from the record,
 * CopyFolder walks the tree, and the test's hook then sees the finished copy before the scripted
 * result is returned.
 */
#include "tests/fake/fake_shellcopy.h"

#include "tests/fake/fake.h"
#include "tests/fake/fake_files.h"
#include "tests/fake/fake_probe.h"

namespace fake {
ShellCopyState& ShellCopies() {
    static ShellCopyState state;
    return state;
}
static Resetter resetShellCopies([] { ShellCopies() = ShellCopyState{}; });
}  // namespace fake

namespace fake {
namespace {

void CopyFolder(const std::wstring& fromKey, const std::wstring& to, const std::wstring& relative) {
    auto& fs = Files();
    auto& state = ShellCopies();
    // Copied, because adding the targets changes the file system during the loop.
    const std::vector<std::wstring> children = fs.children[fromKey];
    for (const std::wstring& child : children) {
        const auto entry = fs.entries.at(child);
        const std::wstring path = relative.empty() ? entry.name : relative + L"\\" + entry.name;
        // Leaving out a folder leaves out all below it.
        if (state.leftOut.count(path)) continue;
        const std::wstring target = (to.back() == L'\\' ? to : to + L"\\") + entry.name;
        if (entry.folder) {
            fs.AddFolder(target);
            CopyFolder(child, target, path);
            continue;
        }
        fs.AddFile(target);
        const auto size = fs.sizes.find(child);
        const auto written = FileWrites().contents.find(child);
        if (written != FileWrites().contents.end()) FileWrites().contents[fs.Key(target)] = written->second;
        std::uint64_t bytes = size != fs.sizes.end()                   ? size->second
                              : written != FileWrites().contents.end() ? written->second.size()
                                                                       : 0;
        // Only the size shrinks, say from 10 to 9; copied contents stay whole.
        if (state.cutShort.count(path) && bytes > 0) --bytes;
        fs.sizes[fs.Key(target)] = bytes;
    }
}

}  // namespace
}  // namespace fake

namespace platform {
std::int32_t ShellFileOperation(ShellFileOperationRecord& record) {
    fake::ShellCopies().operations.push_back(record);
    if (fake::ShellCopies().simulate) {
        // The field is a list ended by nulls; only its first path is used, and "E:\*.*" gives the
        // drive "E:".
        const std::wstring from = record.pFrom.substr(0, record.pFrom.find(L'\0'));
        const std::wstring to = record.pTo.substr(0, record.pTo.find(L'\0'));
        if (from.size() > 2 && fake::Files().IsFolder(to))
            fake::CopyFolder(fake::Files().Key(from.substr(0, 2)), to, L"");
    }
    if (fake::ShellCopies().onOperation) fake::ShellCopies().onOperation(record);
    return fake::ShellCopies().result;
}
}  // namespace platform
