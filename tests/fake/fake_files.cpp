#include "tests/fake/fake_files.h"

#include "platform/files.h"
#include "tests/fake/fake.h"

namespace fake {
FileState& Files() {
    static FileState state;
    return state;
}
static Resetter resetFiles([] { Files() = FileState{}; });

namespace {
void FailIfScripted(const std::wstring& path) {
    auto found = Files().failing.find(path);
    if (found != Files().failing.end()) throw found->second;
}
}  // namespace
}  // namespace fake

namespace platform {

void RemoveFile(const std::wstring& path) {
    auto& state = fake::Files();
    state.log.push_back(L"remove " + path);
    fake::FailIfScripted(path);
    if (!state.files.erase(path)) RaiseError(2, L"The system cannot find the file specified.");
}

void WriteWholeFile(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
    auto& state = fake::Files();
    state.log.push_back(L"write " + path + L" " + std::to_wstring(bytes.size()));
    fake::FailIfScripted(path);
    state.files[path] = bytes;
}

void SetCurrentFolder(const std::wstring& path) {
    fake::Files().log.push_back(L"cd " + path);
    fake::FailIfScripted(path);
    fake::Files().currentFolder = path;
}

std::wstring CurrentFolder() { return fake::Files().currentFolder; }

}  // namespace platform
