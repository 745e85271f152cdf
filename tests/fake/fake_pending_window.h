#pragma once
// Stand-ins for the main window's text boxes and the tree copy until those land.
#include <string>
#include <utility>
#include <vector>

namespace fake {

struct PendingWindowState {
    std::wstring isoImageText;
    std::vector<std::wstring> isoImageTextsSet;
    std::wstring driveLetterText = L"E:";
    std::vector<std::pair<std::wstring, std::wstring>> copies;  // source, destination
};
PendingWindowState& PendingWindow();

}  // namespace fake
