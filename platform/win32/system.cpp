#include "platform/system.h"

#include <windows.h>
#include <shlobj.h>

#include "platform/error.h"
#include "platform/win32/text.h"

namespace platform {

namespace {

// IsWow64Process2 (Windows 10, 1511) tells ARM64 apart; IsWow64Process
// answers everywhere else. Both are looked up, so the program starts on any
// Windows that has neither.
bool AskWow64() {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    using IsWow64Process2Function = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    const auto isWow64Process2 =
        reinterpret_cast<IsWow64Process2Function>(reinterpret_cast<void*>(::GetProcAddress(kernel, "IsWow64Process2")));
    if (isWow64Process2) {
        USHORT process = 0;
        USHORT native = 0;
        if (isWow64Process2(::GetCurrentProcess(), &process, &native))
            return process != IMAGE_FILE_MACHINE_UNKNOWN || native != IMAGE_FILE_MACHINE_I386;
    }
    using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, BOOL*);
    const auto isWow64Process =
        reinterpret_cast<IsWow64ProcessFunction>(reinterpret_cast<void*>(::GetProcAddress(kernel, "IsWow64Process")));
    BOOL wow64 = FALSE;
    return isWow64Process && isWow64Process(::GetCurrentProcess(), &wow64) && wow64;
}

std::wstring WithoutClosingBackslash(std::wstring path) {
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    if (path.size() == 3 && path[1] == L':') path.pop_back();
    return path;
}

}  // namespace

bool SystemIs64Bit() {
    static const bool answer = AskWow64();
    return answer;
}

bool RunningAsAdministrator() {
    // As "CheckTokenMembership" shows it: the group counts only where it is
    // enabled, so UAC's filtered token, which holds it for denying only, is no
    // administrator.
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!::AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                    0, 0, &administrators))
        return false;
    BOOL member = FALSE;
    const bool asked = ::CheckTokenMembership(nullptr, administrators, &member) != FALSE;
    ::FreeSid(administrators);
    return asked && member;
}

bool FolderIsLocal(const std::wstring& path) {
    if (path.size() < 2 || path[1] != L':') return false;  // \\server\share, \\?\...
    const std::wstring drive = path.substr(0, 2);
    const UINT type = ::GetDriveTypeW((drive + L"\\").c_str());
    if (type == DRIVE_REMOTE || type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN) return false;
    // A SUBST letter is a link to a folder: \??\C:\some\folder.
    wchar_t target[MAX_PATH * 2];
    if (::QueryDosDeviceW(drive.c_str(), target, MAX_PATH * 2) == 0) return true;
    return std::wstring(target).compare(0, 4, L"\\??\\") != 0;
}

std::wstring SystemTemporaryFolder() {
    wchar_t folder[MAX_PATH];
    const UINT length = ::GetSystemWindowsDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) win32::RaiseLastError();
    return WithoutClosingBackslash(std::wstring(folder, length)) + L"\\Temp";
}

std::wstring SharedDataFolder() {
    wchar_t folder[MAX_PATH];
    const HRESULT result = ::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
    if (FAILED(result)) RaiseError(static_cast<std::int32_t>(result), win32::ErrorDescription(result));
    return WithoutClosingBackslash(folder);
}

std::wstring ErrorText(std::uint32_t code) { return win32::ErrorDescription(code); }

}  // namespace platform
