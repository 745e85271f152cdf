#include "platform/files.h"

#include <windows.h>

#include "platform/win32/handles.h"
#include "platform/win32/text.h"
#include "src/AppError.h"

namespace platform {

void RemoveFile(const std::wstring& path) {
    if (!::DeleteFileW(path.c_str())) win32::RaiseLastError();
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
        if (written != bytes.size()) RaiseError(ERROR_WRITE_FAULT, win32::ErrorDescription(ERROR_WRITE_FAULT));
    }
    if (!::SetEndOfFile(file.get())) win32::RaiseLastError();
}

void SetCurrentFolder(const std::wstring& path) {
    if (!::SetCurrentDirectoryW(path.c_str())) win32::RaiseLastError();
}

std::wstring CurrentFolder() {
    const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    if (size == 0) win32::RaiseLastError();
    std::wstring folder(size, L'\0');
    const DWORD length = ::GetCurrentDirectoryW(size, folder.data());
    if (length == 0 || length >= size) win32::RaiseLastError();
    folder.resize(length);
    return folder;
}

}  // namespace platform
