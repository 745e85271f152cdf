#include "platform/runlock.h"

#include <windows.h>

#include "platform/win32/text.h"

namespace platform {

namespace {
// Global\: runs in other sessions share the one driver, so they share the lock too.
// Without the right to make global objects, the session's own lock still
// keeps this session's runs apart.
const wchar_t* const RunLockName = L"Global\\kavrolt-mount-lock";
const wchar_t* const SessionRunLockName = L"Local\\kavrolt-mount-lock";
}  // namespace

void ReleaseRunLock(RunLockValue lock) {
    HANDLE mutex = reinterpret_cast<HANDLE>(lock);
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
}

RunLockValue TakeRunLock() {
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, RunLockName);
    if (!mutex && ::GetLastError() == ERROR_ACCESS_DENIED) mutex = ::CreateMutexW(nullptr, FALSE, SessionRunLockName);
    if (!mutex) win32::RaiseLastError();
    const DWORD waited = ::WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(mutex);
        ::SetLastError(error);
        win32::RaiseLastError();
    }
    return reinterpret_cast<RunLockValue>(mutex);
}

}  // namespace platform
