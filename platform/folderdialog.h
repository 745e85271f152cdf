#pragma once
// The shell's folder-browse dialog (SHBrowseForFolderA and friends).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/window.h"

namespace platform {

constexpr std::uint32_t BifReturnOnlyFsDirs = 0x1;
constexpr std::size_t MaxPath = 260;

// BROWSEINFO field by field. The pointer fields the program leaves null
// (pidlRoot, pszDisplayName, lpfn) are numbers; the dialog is handed null.
struct BrowseInfoRecord {
    WindowHandle hwndOwner = 0;
    std::uintptr_t pidlRoot = 0;
    std::uintptr_t pszDisplayName = 0;
    std::wstring lpszTitle;
    std::uint32_t ulFlags = 0;
    std::uintptr_t lpfn = 0;
    std::intptr_t lParam = 0;
    std::int32_t iImage = 0;
};

// An item of the shell's namespace; 0 is none.
using ItemIdList = std::uintptr_t;

// Shows the dialog, modal to its owner; 0 when nothing was picked.
ItemIdList RunFolderDialog(const BrowseInfoRecord& record);

// Writes the item's file-system path into buffer, which holds at least
// MaxPath characters on entry; the buffer comes back whole, NULs included.
// Returns whether the shell could form a path.
bool PathFromItem(ItemIdList item, std::wstring& buffer);

void FreeItem(ItemIdList item);

}  // namespace platform
