#include "platform/runlock.h"

#include <windows.h>

#include <string>

#include "platform/win32/text.h"

namespace platform {

namespace {

// Global\: runs in other sessions share the one driver, so they share the locks too.
// Without the right to make global objects, the session's own lock still
// keeps this session's runs apart.
HANDLE MakeMutex(const std::wstring& name) {
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, (L"Global\\" + name).c_str());
    if (!mutex && ::GetLastError() == ERROR_ACCESS_DENIED)
        mutex = ::CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str());
    if (!mutex) win32::RaiseLastError();
    return mutex;
}

bool Taken(DWORD waited) { return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED; }

}  // namespace

void ReleaseRunLock(RunLockValue lock) {
    HANDLE mutex = reinterpret_cast<HANDLE>(lock);
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
}

RunLockValue TakeRunLock() {
    HANDLE mutex = MakeMutex(L"kavrolt-mount-lock");
    const DWORD waited = ::WaitForSingleObject(mutex, INFINITE);
    if (!Taken(waited)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(mutex);
        ::SetLastError(error);
        win32::RaiseLastError();
    }
    return reinterpret_cast<RunLockValue>(mutex);
}

RunLockValue TryTakeDriveLock(wchar_t letter) {
    HANDLE mutex = MakeMutex(std::wstring(L"kavrolt-drive-") + letter);
    if (Taken(::WaitForSingleObject(mutex, 0))) return reinterpret_cast<RunLockValue>(mutex);
    ::CloseHandle(mutex);
    return 0;
}

}  // namespace platform
