/*
 * Records each file dialog request and lets the test's callback play the user.
 */
#include "tests/fake/fake_opendialog.h"

#include "tests/fake/fake.h"

namespace fake {
OpenDialogState& OpenDialogs() {
    static OpenDialogState state;
    return state;
}
static Resetter resetOpenDialogs([] { OpenDialogs() = OpenDialogState{}; });
}  // namespace fake

namespace platform {
bool RunOpenFileDialog(OpenFileRecord& record) {
    auto& dialogs = fake::OpenDialogs();
    // Copied before the callback runs, so its changes don't reach the record.
    dialogs.requests.push_back(record);
    return dialogs.user ? dialogs.user(record) : false;
}
}  // namespace platform
