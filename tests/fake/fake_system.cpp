/*
 * Answers the program's questions about the machine and its folders from one SystemState that a
 * test fills in.
 */
#include "tests/fake/fake_system.h"

#include "platform/system.h"
#include "tests/fake/fake.h"

namespace fake {
SystemState& System() {
    static SystemState state;
    return state;
}
static Resetter resetSystem([] { System() = SystemState{}; });
}  // namespace fake

namespace platform {

bool SystemIs64Bit() { return fake::System().is64Bit; }
bool RunningAsAdministrator() { return fake::System().administrator; }

bool FolderIsLocal(const std::wstring& path) {
    if (path.compare(0, 2, L"\\\\") == 0) return false;
    // Matches by plain prefix, case included: an entry "Z:" makes "Z:\tools" not local.
    for (const std::wstring& folder : fake::System().notLocal)
        if (path.compare(0, folder.size(), folder) == 0) return false;
    return true;
}

std::wstring SystemTemporaryFolder() { return fake::System().systemTemporaryFolder; }
std::wstring SharedDataFolder() { return fake::System().sharedDataFolder; }

// Fixed texts let tests compare whole messages on any machine; a code not listed, such as 577,
// gives "Error 577.".
std::wstring ErrorText(std::uint32_t code) {
    switch (code) {
        case 5:
            return L"Access is denied.";
        case 1072:
            return L"The specified service has been marked for deletion.";
        default:
            return L"Error " + std::to_wstring(code) + L".";
    }
}

}  // namespace platform
