#pragma once
// The common open-file dialog (GetOpenFileNameA).
#include <cstdint>
#include <optional>
#include <string>

#include "platform/window.h"

namespace platform {

// The ANSI record without the fields that came after Windows 2000: the size
// the program hands over in lStructSize.
constexpr std::uint32_t OpenFileRecordSize = 76;

constexpr std::uint32_t OfnHideReadOnly = 0x4;
constexpr std::uint32_t OfnAllowMultiSelect = 0x200;
constexpr std::uint32_t OfnCreatePrompt = 0x2000;
constexpr std::uint32_t OfnExplorer = 0x80000;
constexpr std::uint32_t OfnNoDereferenceLinks = 0x100000;
constexpr std::uint32_t OfnLongNames = 0x200000;

// OPENFILENAME field by field, in its order. A text pointer that may be null
// is an optional; a buffer is the whole buffer, NULs included, and its size
// field counts its characters. Pointer fields the program always leaves null
// (lpstrCustomFilter, lpstrDefExt, lpfnHook, lpTemplateName) are kept as
// numbers so that the record reads like the system's; the dialog is handed
// null for them.
struct OpenFileRecord {
    std::uint32_t lStructSize = 0;
    WindowHandle hwndOwner = 0;
    std::uintptr_t hInstance = 0;
    std::optional<std::wstring> lpstrFilter;  // pairs of texts, each closed by a NUL, plus one more NUL
    std::uintptr_t lpstrCustomFilter = 0;
    std::uint32_t nMaxCustFilter = 0;
    std::uint32_t nFilterIndex = 0;
    std::wstring lpstrFile;
    std::uint32_t nMaxFile = 0;
    std::wstring lpstrFileTitle;
    std::uint32_t nMaxFileTitle = 0;
    std::optional<std::wstring> lpstrInitialDir;
    std::optional<std::wstring> lpstrTitle;
    std::uint32_t Flags = 0;
    std::uint16_t nFileOffset = 0;
    std::uint16_t nFileExtension = 0;
    std::uintptr_t lpstrDefExt = 0;
    std::intptr_t lCustData = 0;
    std::uintptr_t lpfnHook = 0;
    std::uintptr_t lpTemplateName = 0;
};

// Shows the dialog, modal to record.hwndOwner, and copies its answer back
// into the record (buffers, filter index, offsets, flags). Returns the
// dialog's result: false when it was cancelled, closed or failed.
bool RunOpenFileDialog(OpenFileRecord& record);

}  // namespace platform
