#pragma once
// Turning a relative path into a full one, against the current folder as it is now.
#include <string>

namespace platform {

// The full path of path; raises AppError when the path cannot be resolved.
std::wstring FullPathName(const std::wstring& path);

}  // namespace platform
