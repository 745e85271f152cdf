#include "platform/opendialog.h"

#include <windows.h>
#include <commdlg.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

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

// Wine's dialog copies a typed name, joined to the folder it shows, into a
// buffer of MAX_PATH characters without checking its length: a longer one
// crashes the program. So the dialog's OK is held back while a typed name
// makes a path that long, and the user is told.
constexpr int FileNameBox = 1148;     // cmb13, the Explorer-style dialog's file-name box
constexpr int OldFileNameBox = 1152;  // edt1, the same box in the older layout
const wchar_t* const PathTooLongText = L"The file name is too long.  A path may hold at most 259 characters.";

HHOOK guardHook = nullptr;
HWND guardOwner = nullptr;
HWND guardedDialog = nullptr;
WNDPROC dialogProcedure = nullptr;

std::wstring WindowText(HWND window) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<size_t>(std::max(GetWindowTextW(window, text.data(), static_cast<int>(text.size())), 0)));
    return text;
}

std::wstring ShownFolder(HWND dialog) {
    std::wstring folder(32768, L'\0');
    const LRESULT length =
        SendMessageW(dialog, CDM_GETFOLDERPATH, folder.size(), reinterpret_cast<LPARAM>(folder.data()));
    if (length <= 0) return {};
    folder.resize(folder.find(L'\0'));
    return folder;
}

// One name, or several each in double quotes.
std::vector<std::wstring> TypedNames(const std::wstring& text) {
    if (text.find(L'"') == std::wstring::npos) return {text};
    std::vector<std::wstring> names;
    size_t at = 0;
    while ((at = text.find(L'"', at)) != std::wstring::npos) {
        const size_t end = text.find(L'"', at + 1);
        names.push_back(text.substr(at + 1, end == std::wstring::npos ? std::wstring::npos : end - at - 1));
        if (end == std::wstring::npos) break;
        at = end + 1;
    }
    return names;
}

bool MakesTooLongPath(HWND dialog) {
    HWND box = GetDlgItem(dialog, FileNameBox);
    if (!box) box = GetDlgItem(dialog, OldFileNameBox);
    if (!box) return false;
    const std::wstring text = WindowText(box);
    const size_t folderLength = ShownFolder(dialog).size();
    for (const std::wstring& name : TypedNames(text)) {
        const bool full = (name.size() >= 2 && name[1] == L':') || (!name.empty() && name[0] == L'\\');
        const size_t pathLength = full ? name.size() : folderLength + 1 + name.size();
        if (pathLength >= MAX_PATH) return true;
    }
    return false;
}

LRESULT CALLBACK GuardedDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK && MakesTooLongPath(dialog)) {
        std::wstring caption = WindowText(dialog);
        MessageBoxW(dialog, PathTooLongText, caption.c_str(), MB_OK | MB_ICONWARNING);
        return 0;
    }
    return CallWindowProcW(dialogProcedure, dialog, message, wParam, lParam);
}

// Hooks the dialog as it first becomes active; the next hook (the centring) still runs.
LRESULT CALLBACK GuardHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && !guardedDialog) {
        HWND window = reinterpret_cast<HWND>(wParam);
        if (GetWindow(window, GW_OWNER) == guardOwner) {
            guardedDialog = window;
            dialogProcedure = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GuardedDialogProc)));
        }
    }
    return CallNextHookEx(guardHook, code, wParam, lParam);
}

// For the time of one dialog.
class LengthGuard {
public:
    explicit LengthGuard(HWND owner) {
        guardOwner = owner;
        guardedDialog = nullptr;
        dialogProcedure = nullptr;
        guardHook = SetWindowsHookExW(WH_CBT, GuardHook, nullptr, GetCurrentThreadId());
    }
    ~LengthGuard() {
        if (guardHook) UnhookWindowsHookEx(guardHook);
        guardHook = nullptr;
        guardedDialog = nullptr;
    }
    LengthGuard(const LengthGuard&) = delete;
    LengthGuard& operator=(const LengthGuard&) = delete;
};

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

    BOOL confirmed = FALSE;
    {
        const LengthGuard guard(dialog.hwndOwner);
        confirmed = GetOpenFileNameA(&dialog);
    }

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
