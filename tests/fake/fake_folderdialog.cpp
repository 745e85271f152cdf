/*
 * Plays the folder dialog from scripted answers and records each request, each buffer handed in
 * and each item freed.
 */
#include "tests/fake/fake_folderdialog.h"

#include "tests/fake/fake.h"

namespace fake {
FolderDialogState& FolderDialogs() {
    static FolderDialogState state;
    return state;
}
static Resetter resetFolderDialogs([] { FolderDialogs() = FolderDialogState{}; });
}  // namespace fake

namespace platform {
ItemIdList RunFolderDialog(const BrowseInfoRecord& record) {
    fake::FolderDialogs().requests.push_back(record);
    return fake::FolderDialogs().picked;
}

bool PathFromItem(ItemIdList, std::wstring& buffer) {
    auto& dialogs = fake::FolderDialogs();
    dialogs.buffersHandedIn.push_back(buffer);
    if (dialogs.pathError) throw *dialogs.pathError;
    if (!dialogs.path) return false;
    // Overwrites only the front of the buffer: a 7-character path in a 260-character buffer leaves
    // the length at 260 and the rest untouched.
    buffer.replace(0, dialogs.path->size(), *dialogs.path);
    return true;
}

void FreeItem(ItemIdList item) { fake::FolderDialogs().freed.push_back(item); }
}  // namespace platform
