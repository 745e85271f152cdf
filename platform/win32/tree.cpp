#include "platform/tree.h"

#include <windows.h>

#include "platform/error.h"
#include "platform/win32/handles.h"
#include "platform/win32/text.h"

namespace platform {

namespace {

// The \\?\ form lifts the 260-character limit; it takes full paths only.
std::wstring LongForm(const std::wstring& path) {
    // This test has to precede the next one, because a prefixed path also starts with two
    // backslashes and would be prefixed again.
    if (path.compare(0, 4, L"\\\\?\\") == 0) return path;
    // The two leading backslashes are replaced: \\server\share becomes \\?\UNC\server\share.
    if (path.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + path.substr(2);
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
    return path;
}

TreeEntry EntryOf(const WIN32_FIND_DATAW& found) {
    TreeEntry entry;
    entry.name = found.cFileName;
    entry.folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301 bytes. A folder keeps
    // the entry's default size.
    if (!entry.folder) entry.size = (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
    return entry;
}

}  // namespace

std::vector<TreeEntry> ListFolderEntries(const std::wstring& folder) {
    std::wstring pattern = LongForm(folder);
    if (pattern.empty() || pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    // Keeps the system from showing its own error box, for instance for a drive without a disk;
    // the old mode is put back right after the search starts.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    WIN32_FIND_DATAW found{};
    win32::FindHandle find(FindFirstFileW(pattern.c_str(), &found));
    // Saved before SetErrorMode runs, which could change the last error.
    const DWORD firstError = find ? ERROR_SUCCESS : GetLastError();
    SetErrorMode(oldMode);
    std::vector<TreeEntry> entries;
    if (!find) {
        // An empty drive root has no "." or ".." entries, so nothing matches there; that is an
        // empty list, not a failure.
        if (firstError == ERROR_FILE_NOT_FOUND) return entries;
        RaiseError(static_cast<std::int32_t>(firstError), win32::ErrorDescription(firstError));
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") entries.push_back(EntryOf(found));
    } while (FindNextFileW(find.get(), &found));
    // FindNextFileW returns false both at the end and on a failure; only the error code tells them
    // apart.
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES) RaiseError(static_cast<std::int32_t>(error), win32::ErrorDescription(error));
    return entries;
}

std::optional<TreeEntry> LookUpEntry(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(LongForm(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    TreeEntry entry;
    const auto slash = path.find_last_of(L'\\');
    // "C:\a\b" gives "b"; a path that ends in a backslash gives an empty name.
    entry.name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    entry.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!entry.folder) entry.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    return entry;
}

std::optional<std::uint64_t> FreeBytesAt(const std::wstring& folder) {
    std::wstring path = folder;
    // The system requires the closing backslash for network shares.
    if (path.empty() || path.back() != L'\\') path += L'\\';
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return std::nullopt;
    return available.QuadPart;
}

bool RefusesNewFiles(const std::wstring& folder) {
    std::wstring path = LongForm(folder);
    if (path.empty() || path.back() != L'\\') path += L'\\';
    path += L"kavrolt-write-check-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    const win32::FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (file) return false;
    // Whatever the file system answers (access denied, write protected, a
    // read-only file system's own code), only a full disk still takes files.
    const DWORD error = GetLastError();
    return error != ERROR_DISK_FULL && error != ERROR_HANDLE_DISK_FULL && error != ERROR_FILE_EXISTS;
}

bool RemoveFileEvenReadOnly(const std::wstring& path) {
    const std::wstring file = LongForm(path);
    const DWORD attributes = GetFileAttributesW(file.c_str());
    // DeleteFileW refuses read-only files, so that attribute is cleared first.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(file.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    return DeleteFileW(file.c_str()) != 0;
}

bool StampWithCurrentTime(const std::wstring& path) {
    // Asks only for the right to change attributes and shares everything, so that other open
    // handles seldom get in the way.
    win32::FileHandle file(CreateFileW(LongForm(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // The two null arguments leave the creation and access times alone; only the last-write time
    // changes.
    return SetFileTime(file.get(), nullptr, nullptr, &now) != 0;
}

}  // namespace platform
