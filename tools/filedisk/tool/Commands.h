#pragma once
// The two commands of the control tool.
#include "tools/filedisk/common/CommandLine.h"

namespace filedisk {

void MountImage(const Command& command);
void UnmountDrive(const Command& command);

}  // namespace filedisk
