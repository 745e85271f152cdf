#pragma once
// One lock shared by every kavrolt on the machine, whatever its folder: runs take
// it for their short steps (choosing and mounting a letter, the clean-up).
#include <cstdint>

#include "platform/owned_handle.h"

namespace platform {

using RunLockValue = std::uintptr_t;  // 0 = none
void ReleaseRunLock(RunLockValue lock);
using RunLock = OwnedHandle<RunLockValue, ReleaseRunLock>;

// Waits until the lock is free and takes it; a lock whose holder ended without
// giving it back is taken as free. Raises AppError when it cannot be made.
RunLockValue TakeRunLock();

// The lock a run holds on the drive it mounted, for as long as it is mounted:
// 0 while another run that is still alive holds it. A run that ended without
// unmounting gave it up, so its drive can be told from a live run's.
RunLockValue TryTakeDriveLock(wchar_t letter);

}  // namespace platform
