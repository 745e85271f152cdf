/*
 * Resolves a path through GetFullPathNameW, enlarging the buffer until the result fits.
 */
#include "platform/fullpath.h"

#include <windows.h>

#include <vector>

#include "platform/win32/text.h"

namespace platform {

std::wstring FullPathName(const std::wstring& path) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0) win32::RaiseLastError();
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        // When the buffer is too small, length includes the closing NUL: 300 characters give 301,
        // enough for the next pass.
        buffer.resize(length);
    }
}

}  // namespace platform
