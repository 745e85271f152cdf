#include "src/modBrowse4Files.h"

#include <array>
#include <cmath>
#include <limits>

#include "platform/app.h"
#include "platform/error.h"
#include "platform/placement.h"

namespace modBrowse4Files {

platform::OpenFileRecord OpenDialog;
std::wstring PickedIsoPath;
platform::HookHandle HookHandle = 0;
platform::WindowHandle HookOwner = 0;

namespace {

using namespace std::string_literals;

const std::wstring IsoFilter = L"ISO Files (*.iso)\0*.iso\0All Files (*.*)\0*.*\0\0"s;
const std::wstring IsoDialogTitle = L"(compressed or uncompressed)";

constexpr std::size_t BufferGrowth = 2048;
constexpr std::uint32_t DialogFlags = platform::OfnHideReadOnly | platform::OfnAllowMultiSelect |
                                      platform::OfnCreatePrompt | platform::OfnExplorer |
                                      platform::OfnNoDereferenceLinks | platform::OfnLongNames;
static_assert(DialogFlags == 0x382204);

// The names of a multi-selection are gathered in a table of this size.
constexpr std::size_t MaxSelectedNames = 200;
// Positions in the file-name buffer are 16-bit signed.
constexpr std::size_t MaxBufferPosition = 32767;

[[noreturn]] void RaiseOverflow() { RaiseError(6, L"Overflow"); }
[[noreturn]] void RaiseSubscriptOutOfRange() { RaiseError(9, L"Subscript out of range"); }

// A 0-based index into the buffer, checked as the 1-based position it stands for.
std::size_t CheckedPosition(std::size_t index) {
    if (index + 1 > MaxBufferPosition) RaiseOverflow();
    return index;
}

void PrepareDialog(platform::WindowHandle hwndOwner) {
    OpenDialog.lStructSize = platform::OpenFileRecordSize;
    OpenDialog.hwndOwner = hwndOwner;
    OpenDialog.lpstrFileTitle = std::wstring(BufferGrowth, L' ');
    OpenDialog.nMaxFileTitle = static_cast<std::uint32_t>(BufferGrowth);
    // The buffer keeps the last dialog's text, so its first name is the next
    // starting name. The room is NULs, not blanks: the first dialog starts with
    // an empty name, and a name typed after a click into the box is not set
    // among 2047 blanks, which made one name too long for the dialog.
    OpenDialog.lpstrFile += std::wstring(BufferGrowth, L'\0');
    OpenDialog.nMaxFile = static_cast<std::uint32_t>(OpenDialog.lpstrFile.size());
    OpenDialog.Flags = DialogFlags;
}

void InstallCentringHook(platform::WindowHandle hwndOwner, bool centerOnOwner) {
    const auto instance = static_cast<platform::ModuleInstance>(
        static_cast<std::uint32_t>(platform::WindowLong(hwndOwner, platform::GwlHInstance)));
    const platform::HookProcedure procedure = centerOnOwner ? CenterOnOwnerHook : CenterOnScreenHook;
    HookHandle = platform::InstallHook(platform::WhCbt, procedure, instance, platform::CurrentThreadId());
}

bool HoldsOnlySpaces(const std::wstring& text) { return text.find_first_not_of(L' ') == std::wstring::npos; }

FileSelection SingleSelection(const std::wstring& buffer, std::size_t fileOffset) {
    const std::size_t end = std::min(buffer.find(L'\0'), buffer.size());
    const std::size_t nameStart = std::min(fileOffset, end);
    FileSelection selection;
    selection.Folder = buffer.substr(0, std::min(fileOffset, buffer.size()));
    selection.FileNames.push_back(buffer.substr(nameStart, end - nameStart));
    selection.Count = 1;
    return selection;
}

// The buffer holds the folder and then the names, each closed by a NUL, the
// list closed by one more NUL.
FileSelection MultiSelection(const std::wstring& buffer) {
    std::array<std::wstring, MaxSelectedNames> names;
    std::int16_t count = 0;
    FileSelection selection;
    bool atFolder = true;
    std::size_t start = 0;
    while (start < buffer.size()) {
        std::size_t end = buffer.find(L'\0', start);
        if (end == std::wstring::npos) end = buffer.size();
        CheckedPosition(end);
        std::wstring item = buffer.substr(start, end - start);
        if (atFolder) {
            selection.Folder = std::move(item);
            atFolder = false;
        } else {
            if (static_cast<std::size_t>(count) >= names.size()) RaiseSubscriptOutOfRange();
            names[static_cast<std::size_t>(count)] = std::move(item);
            ++count;
        }
        start = CheckedPosition(end + 1);
        if (start >= buffer.size() || buffer[start] == L'\0') break;
    }
    if (selection.Folder.empty() || selection.Folder.back() != L'\\') selection.Folder += L'\\';
    selection.FileNames.assign(names.begin(), names.begin() + count);
    selection.Count = count;
    return selection;
}

// Halfway values go to the even neighbour.
std::int32_t RoundToEven(double value) {
    double rounded = std::round(value);
    if (std::fabs(value - std::trunc(value)) == 0.5) rounded = 2.0 * std::round(value / 2.0);
    if (rounded < std::numeric_limits<std::int32_t>::min() || rounded > std::numeric_limits<std::int32_t>::max())
        RaiseOverflow();
    return static_cast<std::int32_t>(rounded);
}

double Width(const platform::WindowRect& rect) { return static_cast<double>(rect.right) - rect.left; }
double Height(const platform::WindowRect& rect) { return static_cast<double>(rect.bottom) - rect.top; }

void MoveAndUnhook(platform::WindowHandle window, double x, double y) {
    const std::int32_t left = RoundToEven(x);
    const std::int32_t top = RoundToEven(y);
    platform::SetWindowPosition(window, 0, left, top, 0, 0,
                                platform::SwpNoSize | platform::SwpNoZOrder | platform::SwpNoActivate);
    platform::RemoveHook(HookHandle);
}

}  // namespace

void BrowseForIso(platform::WindowHandle owner) {
    OpenDialog.lpstrFilter = IsoFilter;
    OpenDialog.lpstrTitle = IsoDialogTitle;
    OpenDialog.lpstrInitialDir = platform::ProgramFolder() + L"\\";
    try {
        const FileSelection selection = BrowseForFiles(owner, true);
        // Of a multi-selection only the first name is taken.
        if (!selection.Cancelled && !selection.FileNames.empty())
            PickedIsoPath = selection.Folder + selection.FileNames.front();
    } catch (const AppError&) {
        // A selection that could not be read leaves the earlier pick in place.
    }
}

FileSelection BrowseForFiles(platform::WindowHandle hwndOwner, bool centerOnOwner) {
    HookOwner = hwndOwner;
    PrepareDialog(hwndOwner);
    InstallCentringHook(hwndOwner, centerOnOwner);
    if (!platform::RunOpenFileDialog(OpenDialog)) {
        FileSelection cancelled;
        cancelled.Cancelled = true;
        return cancelled;
    }
    // The dialog fills the title buffer only when one file was chosen.
    if (!HoldsOnlySpaces(OpenDialog.lpstrFileTitle))
        return SingleSelection(OpenDialog.lpstrFile, OpenDialog.nFileOffset);
    return MultiSelection(OpenDialog.lpstrFile);
}

std::intptr_t CenterOnOwnerHook(std::int32_t nCode, std::uintptr_t wParam, std::intptr_t) {
    if (nCode != platform::HcbtActivate) return 0;
    platform::WindowRect owner{};
    platform::WindowRect dialog{};
    platform::ReadWindowRect(HookOwner, owner);
    platform::ReadWindowRect(wParam, dialog);
    MoveAndUnhook(wParam, Width(owner) / 2 + owner.left - Width(dialog) / 2,
                  Height(owner) / 2 + owner.top - Height(dialog) / 2);
    return 0;
}

std::intptr_t CenterOnScreenHook(std::int32_t nCode, std::uintptr_t wParam, std::intptr_t) {
    if (nCode != platform::HcbtActivate) return 0;
    platform::WindowRect dialog{};
    platform::ReadWindowRect(wParam, dialog);
    const platform::ScreenSize screen = platform::PrimaryScreenSize();
    MoveAndUnhook(wParam, screen.width / 2.0 - Width(dialog) / 2, screen.height / 2.0 - Height(dialog) / 2);
    return 0;
}

}  // namespace modBrowse4Files
