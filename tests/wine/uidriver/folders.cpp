/*
 * Makes a folder dialog of another process select a path. The path is copied into memory allocated
 * in that process, and the dialog is then sent a message pointing to it. Two small owner structs
 * release the memory and the process handle on every return path.
 */
#include "folders.h"

#include <shlobj.h>

#include "wininfo.h"

namespace folders {

namespace {

struct ProcessHandle {
    HANDLE value;
    ~ProcessHandle() {
        if (value) CloseHandle(value);
    }
};

// Must be declared after the ProcessHandle it uses: destruction runs in reverse order, so the
// memory is freed while the handle is still open.
struct RemoteMemory {
    HANDLE process;
    void* address;
    ~RemoteMemory() {
        if (address) VirtualFreeEx(process, address, 0, MEM_RELEASE);
    }
};

}  // namespace

bool Select(HWND dialog, const std::wstring& path, std::wstring& error) {
    DWORD pid = 0;
    GetWindowThreadProcessId(dialog, &pid);
    ProcessHandle process{OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid)};
    if (!process.value) {
        error = L"cannot open the dialog's process";
        return false;
    }
    // Counts the terminating null too: a path of 4 characters takes 10 bytes.
    const SIZE_T bytes = (path.size() + 1) * sizeof(wchar_t);
    RemoteMemory text{process.value,
                      VirtualAllocEx(process.value, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)};
    SIZE_T written = 0;
    if (!text.address || !WriteProcessMemory(process.value, text.address, path.c_str(), bytes, &written) ||
        written != bytes) {
        error = L"cannot write the path into the dialog's process";
        return false;
    }
    DWORD_PTR result = 0;
    // Sent, not posted: on success the dialog has already handled the path before the memory is
    // released.
    if (!SendMessageTimeoutW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(text.address), SMTO_ABORTIFHUNG,
                             windows::SendTimeoutMs, &result)) {
        error = L"the dialog did not answer";
        return false;
    }
    return true;
}

}  // namespace folders
