/*
 * Adapts the shell's ANSI folder dialog to the program's wide texts and integer handles. The item
 * that the dialog returns can be turned into a path, and stays allocated until it is passed to
 * FreeItem, also when no path could be formed.
 */
#include "platform/folderdialog.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/win32/text.h"

namespace platform {

ItemIdList RunFolderDialog(const BrowseInfoRecord& record) {
    const std::string title = win32::ToAnsi(record.lpszTitle);  // lives until the dialog has closed
    BROWSEINFOA info{};
    info.hwndOwner = reinterpret_cast<HWND>(record.hwndOwner);
    info.pidlRoot = nullptr;
    info.pszDisplayName = nullptr;
    info.lpszTitle = title.c_str();
    info.ulFlags = record.ulFlags;
    info.lpfn = nullptr;
    info.lParam = record.lParam;
    info.iImage = record.iImage;
    return reinterpret_cast<ItemIdList>(SHBrowseForFolderA(&info));
}

bool PathFromItem(ItemIdList item, std::wstring& buffer) {
    std::string path = win32::ToAnsi(buffer);
    // The shell is told no buffer length and may write up to MAX_PATH characters, so a shorter
    // buffer is grown first.
    if (path.size() < MAX_PATH) path.resize(MAX_PATH, '\0');
    const BOOL formed = SHGetPathFromIDListA(reinterpret_cast<PCIDLIST_ABSOLUTE>(item), path.data());
    buffer = win32::FromAnsi(path);
    return formed != FALSE;
}

void FreeItem(ItemIdList item) { ::CoTaskMemFree(reinterpret_cast<void*>(item)); }

}  // namespace platform
