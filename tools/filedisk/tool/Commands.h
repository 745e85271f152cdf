#pragma once
// The commands of the control tool.
#include "tools/filedisk/common/CommandLine.h"

namespace filedisk {

void MountImage(const Command& command);
void UnmountDrive(const Command& command);
// Every drive in the driver's table, one line each ("E: <image>"); nothing when the driver is not running.
void ListDrives();

}  // namespace filedisk
