#include "platform/opendialog.h"

#include <windows.h>
#include <commdlg.h>

#include <algorithm>
#include <cstddef>

#include "platform/win32/text.h"

// The program hands over the record in its Windows 95/NT 4 size.
static_assert(offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR) == platform::OpenFileRecordSize);

namespace platform {

namespace {

// A buffer for the dialog to write into: the text in the ANSI code page, with
// one NUL more than the size the dialog is told, so its end is always closed.
struct AnsiBuffer {
    std::string bytes;
    DWORD size;
    explicit AnsiBuffer(const std::wstring& text) : bytes(win32::ToAnsi(text)), size(static_cast<DWORD>(bytes.size())) {
        bytes.push_back('\0');
    }
    std::wstring Text() const { return win32::FromAnsi(bytes.substr(0, size)); }
    // The dialog counts in bytes; the program counts in characters.
    WORD CharacterOffset(WORD byteOffset) const {
        return static_cast<WORD>(win32::FromAnsi(bytes.substr(0, std::min<DWORD>(byteOffset, size))).size());
    }
};

std::optional<std::string> ToAnsi(const std::optional<std::wstring>& text) {
    if (!text) return std::nullopt;
    return win32::ToAnsi(*text);
}

const char* PointerTo(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

}  // namespace

bool RunOpenFileDialog(OpenFileRecord& record) {
    AnsiBuffer file(record.lpstrFile);
    AnsiBuffer fileTitle(record.lpstrFileTitle);
    const std::optional<std::string> filter = ToAnsi(record.lpstrFilter);
    const std::optional<std::string> initialDir = ToAnsi(record.lpstrInitialDir);
    const std::optional<std::string> title = ToAnsi(record.lpstrTitle);

    OPENFILENAMEA dialog{};
    dialog.lStructSize = record.lStructSize;
    dialog.hwndOwner = reinterpret_cast<HWND>(record.hwndOwner);
    dialog.hInstance = reinterpret_cast<HINSTANCE>(record.hInstance);
    dialog.lpstrFilter = PointerTo(filter);
    dialog.lpstrCustomFilter = nullptr;
    dialog.nMaxCustFilter = 0;
    dialog.nFilterIndex = record.nFilterIndex;
    dialog.lpstrFile = file.bytes.data();
    dialog.nMaxFile = file.size;
    dialog.lpstrFileTitle = fileTitle.bytes.data();
    dialog.nMaxFileTitle = fileTitle.size;
    dialog.lpstrInitialDir = PointerTo(initialDir);
    dialog.lpstrTitle = PointerTo(title);
    dialog.Flags = record.Flags;
    dialog.nFileOffset = 0;
    dialog.nFileExtension = 0;
    dialog.lpstrDefExt = nullptr;
    dialog.lCustData = record.lCustData;
    dialog.lpfnHook = nullptr;
    dialog.lpTemplateName = nullptr;

    const BOOL confirmed = GetOpenFileNameA(&dialog);

    record.nFilterIndex = dialog.nFilterIndex;
    record.lpstrFile = file.Text();
    record.nMaxFile = static_cast<std::uint32_t>(record.lpstrFile.size());
    record.lpstrFileTitle = fileTitle.Text();
    record.nMaxFileTitle = static_cast<std::uint32_t>(record.lpstrFileTitle.size());
    record.Flags = dialog.Flags;
    record.nFileOffset = file.CharacterOffset(dialog.nFileOffset);
    record.nFileExtension = file.CharacterOffset(dialog.nFileExtension);
    return confirmed != FALSE;
}

}  // namespace platform
