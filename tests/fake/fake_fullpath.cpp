// Full paths against the fake file system's current folder.
#include "platform/files.h"
#include "platform/fullpath.h"

namespace platform {
std::wstring FullPathName(const std::wstring& path) {
    std::wstring folder = CurrentFolder();
    if (folder.back() != L'\\') folder += L'\\';
    return folder + path;
}
}  // namespace platform
