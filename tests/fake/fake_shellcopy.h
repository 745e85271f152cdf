#pragma once
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/shellcopy.h"

namespace fake {

struct ShellCopyState {
    std::vector<platform::ShellFileOperationRecord> operations;  // as handed to the shell
    std::function<void(const platform::ShellFileOperationRecord&)> onOperation;
    // With simulate, a copy of "X:\*.*" copies X:'s tree into the destination on
    // the fake file system, sizes and contents too, except for these paths
    // (relative to X:, as "DOCS\A.TXT"): left out, or cut short by one byte.
    bool simulate = false;
    std::set<std::wstring> leftOut;
    std::set<std::wstring> cutShort;
    std::int32_t result = 0;  // what the shell's call returns
};
ShellCopyState& ShellCopies();

}  // namespace fake
