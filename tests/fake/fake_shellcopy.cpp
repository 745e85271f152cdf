#include "tests/fake/fake_shellcopy.h"

#include "tests/fake/fake.h"

namespace fake {
ShellCopyState& ShellCopies() {
    static ShellCopyState state;
    return state;
}
static Resetter resetShellCopies([] { ShellCopies() = ShellCopyState{}; });
}  // namespace fake

namespace platform {
void ShellFileOperation(ShellFileOperationRecord& record) {
    fake::ShellCopies().operations.push_back(record);
    if (fake::ShellCopies().onOperation) fake::ShellCopies().onOperation(record);
}
}  // namespace platform
