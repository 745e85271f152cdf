/*
 * Stands in for the platform's message box: each box shown is recorded in MsgBoxes() and answered
 * at once from the queue a test filled.
 */
#include "tests/fake/fake_msgbox.h"

#include <gtest/gtest.h>

#include "tests/fake/fake.h"

namespace fake {
MsgBoxState& MsgBoxes() {
    static MsgBoxState state;
    return state;
}
static Resetter resetBoxes([] { MsgBoxes() = MsgBoxState{}; });

std::ostream& operator<<(std::ostream& out, const ShownBox& box) {
    return out << testing::PrintToString(box.text) << (box.buttons == platform::MsgButtons::YesNo ? " [Yes/No]" : "")
               << (box.icon == platform::MsgIcon::Error ? " [error icon]" : "") << " title "
               << testing::PrintToString(box.title);
}

ShownBox PlainBox(const std::wstring& text) {
    return {text, L"kavrolt", platform::MsgButtons::Ok, platform::MsgIcon::None};
}
}  // namespace fake

namespace platform {
MsgAnswer ShowMessageBox(const std::wstring& text, const std::wstring& title, MsgButtons buttons, MsgIcon icon) {
    auto& boxes = fake::MsgBoxes();
    // Returns before recording, so a box swallowed by a pending quit does not appear in shown and
    // uses up no answer.
    if (boxes.quitPending) return MsgAnswer::Ok;
    boxes.shown.push_back({text, title, buttons, icon});
    // Runs before the answer is picked, so the callback can still queue the one for this box.
    if (boxes.whileShown) boxes.whileShown(boxes.shown.back());
    if (buttons == MsgButtons::Ok) return MsgAnswer::Ok;
    if (boxes.answers.empty()) return MsgAnswer::Yes;
    const MsgAnswer answer = boxes.answers.front();
    boxes.answers.pop_front();
    return answer;
}
void DropPendingQuit() { fake::MsgBoxes().quitPending = false; }

}  // namespace platform
