#pragma once
#include <functional>
#include <vector>

#include "platform/shellcopy.h"

namespace fake {

struct ShellCopyState {
    std::vector<platform::ShellFileOperationRecord> operations;  // as handed to the shell
    std::function<void(const platform::ShellFileOperationRecord&)> onOperation;
};
ShellCopyState& ShellCopies();

}  // namespace fake
