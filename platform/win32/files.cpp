/*
 * Reads, writes, deletes and holds files through the wide-character Win32 calls. Deleting, writing
 * and the current-folder calls turn a failure into an AppError, while reading, probing and holding
 * tell it through their return value. Handles used for reading and writing belong to a local owner
 * that closes them on every way out; a hold is handed out raw, for its receiver to release.
 */
#include "platform/files.h"

#include <windows.h>

#include "platform/error.h"
#include "platform/win32/handles.h"
#include "platform/win32/text.h"

namespace platform {

void RemoveFile(const std::wstring& path) {
    if (!::DeleteFileW(path.c_str())) win32::RaiseLastError();
}

bool RemoveFileUnlessInUse(const std::wstring& path) {
    if (::DeleteFileW(path.c_str())) return true;
    // Kept at once, because the attribute calls below can overwrite the thread's last error; it is
    // put back before raising.
    DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return false;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    // A running program or a loaded driver is refused as access denied.
    if (error == ERROR_ACCESS_DENIED && !readOnly) return false;
    // Files copied off a CD arrive read-only, so an image extracted into the
    // program's folder leaves its namesakes of our tools so: they are ours to replace.
    if (error == ERROR_ACCESS_DENIED && ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        if (::DeleteFileW(path.c_str())) return true;
        error = ::GetLastError();
        ::SetFileAttributesW(path.c_str(), attributes);
        // The file is still refused without its read-only attribute, so something else holds it.
        // The attribute has been restored by now, which leaves the file as it was found.
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) return false;
    }
    ::SetLastError(error);
    win32::RaiseLastError();
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::wstring& path) {
    win32::FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    LARGE_INTEGER size{};
    // Files above 0x10000000 bytes (256 MiB) count as unreadable, which also keeps the size within
    // ReadFile's 32-bit count.
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart > 0x10000000) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    // An empty file skips the read and gives an empty vector, distinct from nullopt. A short read
    // counts as failure, so partial content is not returned.
    if (!bytes.empty() && (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                           read != bytes.size()))
        return std::nullopt;
    return bytes;
}

bool IsExistingFolder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set, so the directory bit alone would make a
    // missing path look like a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void ReleaseFileHold(FileHoldValue hold) { ::CloseHandle(reinterpret_cast<HANDLE>(hold)); }

FileHoldValue HoldFile(const std::wstring& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    // FileHold takes 0 as none, so CreateFile's own failure value must be translated or the owner
    // would try to close it.
    return file == INVALID_HANDLE_VALUE ? 0 : reinterpret_cast<FileHoldValue>(file);
}

void WriteWholeFile(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
    // OPEN_ALWAYS rather than CREATE_ALWAYS: the latter refuses an existing hidden
    // or system file, which a plain binary write does not.
    win32::FileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) win32::RaiseLastError();
    if (!bytes.empty()) {
        DWORD written = 0;
        if (!::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
            win32::RaiseLastError();
        // WriteFile can succeed with fewer bytes than asked and sets no error then, so one is
        // named here.
        if (written != bytes.size()) RaiseError(ERROR_WRITE_FAULT, win32::ErrorDescription(ERROR_WRITE_FAULT));
    }
    // Cuts at the file pointer, just after the bytes written: 10 bytes over a 25-byte file leave
    // 10, and no bytes leave it empty.
    if (!::SetEndOfFile(file.get())) win32::RaiseLastError();
}

void SetCurrentFolder(const std::wstring& path) {
    if (!::SetCurrentDirectoryW(path.c_str())) win32::RaiseLastError();
}

std::wstring CurrentFolder() {
    const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    if (size == 0) win32::RaiseLastError();
    // This size counts the closing NUL, the second call's length does not: C:\Temp gives 8, then
    // 7, and the resize drops the spare character.
    std::wstring folder(size, L'\0');
    const DWORD length = ::GetCurrentDirectoryW(size, folder.data());
    if (length == 0 || length >= size) win32::RaiseLastError();
    folder.resize(length);
    return folder;
}

}  // namespace platform
