/*
 * Copies a resource of the program's own executable, found by type name and numeric id, into a
 * vector the caller owns; a failed step raises the last error.
 */
#include "platform/resources.h"

#include <windows.h>

#include "platform/win32/text.h"

namespace platform {

std::vector<std::uint8_t> LoadResourceBytes(const std::wstring& typeName, std::int32_t id) {
    HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(id), typeName.c_str());
    if (!found) win32::RaiseLastError();
    HGLOBAL loaded = ::LoadResource(nullptr, found);
    if (!loaded) win32::RaiseLastError();
    const DWORD size = ::SizeofResource(nullptr, found);
    const auto* bytes = static_cast<const std::uint8_t*>(::LockResource(loaded));
    // An empty resource is no error.
    if (!bytes && size != 0) win32::RaiseLastError();
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

}  // namespace platform
