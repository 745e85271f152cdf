#include "platform/probe.h"

#include <windows.h>

#include "platform/error.h"
#include "platform/win32/handles.h"
#include "platform/win32/text.h"

namespace platform {

namespace {

bool IsDriveAlone(const std::wstring& text) { return text.size() == 2 && text[1] == L':'; }

bool EndsInSeparator(const std::wstring& text) {
    return !text.empty() && (text.back() == L'\\' || text.back() == L'/');
}

// FindFirstFile reports a missing folder like a missing entry; a letter with no
// drive behind it is a location that cannot be listed, though.
bool NamesMissingDrive(const std::wstring& text) {
    if (text.size() < 2 || text[1] != L':') return false;
    const std::wstring root = text.substr(0, 2) + L"\\";
    return GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR;
}

bool Counts(const WIN32_FIND_DATAW& entry, Listing listing) {
    if (entry.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) return false;
    if (listing == Listing::Files && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    return true;
}

}  // namespace

std::wstring FirstMatch(const std::wstring& text, Listing listing) {
    if (text.empty()) RaiseError(ERROR_INVALID_NAME, win32::ErrorDescription(ERROR_INVALID_NAME));
    const std::wstring pattern = IsDriveAlone(text) || EndsInSeparator(text) ? text + L"*" : text;

    // No message box for a drive without a medium; the error comes back as a code.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    WIN32_FIND_DATAW entry{};
    win32::FindHandle find(FindFirstFileW(pattern.c_str(), &entry));
    const DWORD firstError = find ? ERROR_SUCCESS : GetLastError();
    SetErrorMode(oldMode);

    if (!find) {
        if (firstError == ERROR_FILE_NOT_FOUND || firstError == ERROR_NO_MORE_FILES) return {};
        if (firstError == ERROR_PATH_NOT_FOUND && !NamesMissingDrive(text)) return {};
        RaiseError(static_cast<std::int32_t>(firstError), win32::ErrorDescription(firstError));
    }
    do {
        if (Counts(entry, listing)) return entry.cFileName;
    } while (FindNextFileW(find.get(), &entry));
    if (GetLastError() != ERROR_NO_MORE_FILES) win32::RaiseLastError();
    return {};
}

void MakeFolder(const std::wstring& path) {
    if (!CreateDirectoryW(path.c_str(), nullptr)) win32::RaiseLastError();
}

bool RemoveEmptyFolder(const std::wstring& path) { return RemoveDirectoryW(path.c_str()) != FALSE; }

}  // namespace platform
