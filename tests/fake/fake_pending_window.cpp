/*
 * Backs the main window's text boxes and the tree copy with one shared state that tests set and
 * inspect. A copy is only noted as a source and destination pair.
 */
#include "tests/fake/fake_pending_window.h"

#include "tests/fake/fake.h"
#include "ui/frmMain.h"

namespace fake {
PendingWindowState& PendingWindow() {
    static PendingWindowState state;
    return state;
}
static Resetter resetPendingWindow([] { PendingWindow() = PendingWindowState{}; });
}  // namespace fake

namespace frmMain {
std::wstring IsoImageText() { return fake::PendingWindow().isoImageText; }
void SetIsoImageText(const std::wstring& text) {
    // The current text feeds later reads, while the list keeps each value set, even repeats.
    fake::PendingWindow().isoImageText = text;
    fake::PendingWindow().isoImageTextsSet.push_back(text);
}
std::wstring DriveLetterText() { return fake::PendingWindow().driveLetterText; }
}  // namespace frmMain

namespace modCopy {
void CopyTree(const std::wstring& source, const std::wstring& destination) {
    fake::PendingWindow().copies.emplace_back(source, destination);
}
}  // namespace modCopy
