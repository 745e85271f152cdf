#pragma once
// Windows Management Instrumentation on the local machine.
#include <string>
#include <vector>

namespace platform {

// The DeviceID of every Win32_LogicalDisk ("C:", "D:", ...), in the order WMI
// delivers them. Throws AppError when WMI cannot be reached or the query fails.
std::vector<std::wstring> LogicalDiskIds();

}  // namespace platform
