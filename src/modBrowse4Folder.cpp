/*
 * Runs the shell's folder dialog and turns the item it returns into a path; the item is freed on
 * the normal and the failing way out alike, and an AppError ends as the empty text.
 */
#include "src/modBrowse4Folder.h"

#include "platform/error.h"
#include "platform/folderdialog.h"

namespace modBrowse4Folder {

namespace {

std::wstring PathOfItem(platform::ItemIdList item) {
    std::wstring buffer(platform::MaxPath, L'\0');
    platform::PathFromItem(item, buffer);  // a failure leaves the buffer all NUL
    return buffer;
}

}  // namespace

std::wstring BrowseForFolder(platform::WindowHandle owner, const std::wstring& title) {
    try {
        platform::BrowseInfoRecord request;
        request.hwndOwner = owner;
        request.lpszTitle = title;
        request.ulFlags = platform::BifReturnOnlyFsDirs;
        const platform::ItemIdList item = platform::RunFolderDialog(request);
        if (item == 0) return {};
        std::wstring path;
        try {
            path = PathOfItem(item);
        } catch (...) {
            platform::FreeItem(item);
            throw;
        }
        platform::FreeItem(item);
        // The buffer keeps its MaxPath length, so the text ends at the first NUL: C:\ISO comes out
        // as six characters.
        return path.substr(0, path.find(L'\0'));
    } catch (const AppError&) {
        return {};
    }
}

}  // namespace modBrowse4Folder
