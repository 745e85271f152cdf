// Full paths against the fake file system's current folder.
#include "platform/files.h"
#include "platform/fullpath.h"

namespace platform {
std::wstring FullPathName(const std::wstring& path) {
    if ((path.size() >= 3 && path[1] == L':' && path[2] == L'\\') || path.compare(0, 2, L"\\\\") == 0) return path;
    std::wstring folder = CurrentFolder();
    if (folder.back() != L'\\') folder += L'\\';
    return folder + path;
}
}  // namespace platform
