#pragma once
#include <set>
#include <string>

namespace fake {

struct SystemState {
    bool is64Bit = false;
    bool administrator = true;
    // Folders (as given, case as written) whose drive the system does not see: a
    // share, a mapped or SUBST letter. A path under one of them is not local.
    std::set<std::wstring> notLocal;
    std::wstring systemTemporaryFolder = L"C:\\Windows\\Temp";
    std::wstring sharedDataFolder = L"C:\\ProgramData";
};
SystemState& System();

}  // namespace fake
