// Looks at drives the way the program and its tools do, and prints what it
// finds as UTF-8 lines on standard output:
//   tree <folder>                  "D <path>" and "F <path> <size> <hex bytes>", paths relative
//   find <pattern>                 the names FindFirstFile/FindNextFile give, one a line
//   sectors <device> <first> <n>   the hex of n 2048-byte sectors read raw from the device
//   drives                         "<letter>: <GetDriveType>" for each bit of GetLogicalDrives
//   wmi                            "<DeviceID> <DriveType>" for each Win32_LogicalDisk
//   label <root>                   the volume label GetVolumeInformation gives
//   table <letter>                 the driver's entry: "<device>|<image>|<helper>", or "none"
//   hold <file> <marker> <seconds> keeps file open with no sharing; writes marker once it is open
//   security                       "bytes <SDDL>": the DACL of the descriptor that the driver gives its
//                                  control device, as Windows reads it
// Exit code 0, or 1 with the failing step's error code on standard error.
#include <windows.h>
#include <sddl.h>
#include <wbemidl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/filedisk/common/ControlSecurity.h"
#include "tools/filedisk/common/FileDiskControl.h"

namespace {

// Converts in two passes: the first call only measures, the second fills a string of that size.
// The length is passed explicitly, so no terminator is counted or written. Empty text returns
// early because WideCharToMultiByte treats a length of zero as an error.
std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], bytes, nullptr, nullptr);
    return out;
}

// Writes through WriteFile, so the bytes go out as they are, with a bare line feed and no
// text-mode translation by the C runtime.
void Print(const std::string& line) {
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Returns 1 so that callers can return it directly as the exit code or, as Tree does, OR it into a
// running result.
int Failed(const char* step, DWORD error) {
    std::fprintf(stderr, "%s failed: %lu\n", step, error);
    return 1;
}

// Two digits a byte, high half first: 0x3F becomes "3f" and 0x05 becomes "05", so the text is
// always twice as long as the data.
std::string Hex(const unsigned char* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

// Replaces content with the file's bytes and returns true only when the end was reached. An empty
// file gives true with no content. The open shares reading only, so it fails while another handle
// has the file open for writing.
bool ReadWhole(const std::wstring& path, std::vector<unsigned char>& content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    content.clear();
    unsigned char buffer[65536];
    DWORD read = 0;
    bool ok = true;
    // End of file shows as a successful read of zero bytes, while a failed read leaves ok false;
    // both end the loop, and ok tells them apart.
    while ((ok = ReadFile(file, buffer, sizeof buffer, &read, nullptr) != 0) && read > 0)
        content.insert(content.end(), buffer, buffer + read);
    CloseHandle(file);
    return ok;
}

// Walks depth first. relative is empty at the top and otherwise ends in a backslash, so root,
// relative and a name can simply be joined: for a folder "sub" holding a.txt it prints "D sub",
// then "F sub\a.txt" with size and bytes. A failure below is kept in the result while the walk
// goes on.
int Tree(const std::wstring& root, const std::wstring& relative) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((root + relative + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return Failed("FindFirstFile", GetLastError());
    int result = 0;
    do {
        std::wstring name = found.cFileName;
        // Following these two entries would send the recursion back into the same folder or its
        // parent without end.
        if (name == L"." || name == L"..") continue;
        std::wstring path = relative + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            Print("D " + Utf8(path));
            result |= Tree(root, path + L"\\");
        } else {
            std::vector<unsigned char> content;
            if (!ReadWhole(root + path, content)) {
                result |= Failed(("read " + Utf8(path)).c_str(), GetLastError());
                // In a do-while loop continue jumps to the condition, so FindNextFileW still moves
                // on to the next entry.
                continue;
            }
            Print("F " + Utf8(path) + " " + std::to_string(content.size()) + " " + Hex(content.data(), content.size()));
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return result;
}

// A file's size and count bytes of it from offset on, for files too big to print.
int Range(const std::wstring& path, unsigned long long offset, unsigned long count) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Failed("CreateFile", GetLastError());
    LARGE_INTEGER size{}, at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    std::vector<unsigned char> buffer(count);
    DWORD read = 0;
    BOOL ok = GetFileSizeEx(file, &size) && SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
              ReadFile(file, buffer.data(), count, &read, nullptr);
    // Taken before CloseHandle, which could replace the error code of the step that failed.
    DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) return Failed("ReadFile", error);
    // Only the bytes really read are shown, so a range that runs past the end of the file gives
    // shorter hex, down to none.
    Print(std::to_string(size.QuadPart) + " " + Hex(buffer.data(), read));
    return 0;
}

int Find(const std::wstring& pattern) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return Failed("FindFirstFile", GetLastError());
    do Print(Utf8(found.cFileName));
    while (FindNextFileW(find, &found));
    FindClose(find);
    return 0;
}

// Raw device reads must start and end on sector boundaries, which whole multiples of 2048 keep for
// CD sectors. The open also shares writing, so that it does not fail because another handle
// already has the device open for writing.
int Sectors(const std::wstring& device, unsigned long first, unsigned long count) {
    HANDLE file = CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Failed("CreateFile", GetLastError());
    LARGE_INTEGER offset;
    // The cast comes before the multiplication because unsigned long has 32 bits on Windows:
    // sector 16 is at byte 32768, but sector 2097152 already lies at 4 GiB and would wrap to 0.
    offset.QuadPart = static_cast<LONGLONG>(first) * 2048;
    std::vector<unsigned char> buffer(count * 2048);
    DWORD read = 0;
    BOOL ok = SetFilePointerEx(file, offset, nullptr, FILE_BEGIN) &&
              ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr);
    DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) return Failed("ReadFile", error);
    Print(Hex(buffer.data(), read));
    return 0;
}

int Drives() {
    DWORD mask = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        // Bit 0 stands for A:, bit 1 for B: and so on, so a mask of 0x0C lists C: and D:. The
        // shift binds tighter than the &.
        if (!(mask >> i & 1)) continue;
        // GetDriveTypeW wants the root with its trailing backslash; the output takes just the
        // first two characters, such as "C:".
        wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', 0};
        Print(Utf8(std::wstring(root, 2)) + " " + std::to_string(GetDriveTypeW(root)));
    }
    return 0;
}

// Each step runs only if hr still holds success, and the pointers start as null, so the clean-up
// at the end fits however far the chain got.
int Wmi() {
    const LONG NoTimeout = -1;  // WBEM_INFINITE, which does not fit a LONG as an enum
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return Failed("CoInitializeEx", 0);
    IWbemLocator* locator = nullptr;
    IWbemServices* services = nullptr;
    IEnumWbemClassObject* disks = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                  reinterpret_cast<void**>(&locator));
    // These COM methods take BSTRs, which carry their length in front of the text, so plain wide
    // literals would not do.
    BSTR space = SysAllocString(L"root\\cimv2");
    BSTR language = SysAllocString(L"WQL");
    BSTR query = SysAllocString(L"Select * from Win32_LogicalDisk");
    if (SUCCEEDED(hr)) hr = locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
    if (SUCCEEDED(hr)) hr = services->ExecQuery(language, query, WBEM_FLAG_FORWARD_ONLY, nullptr, &disks);
    // Nothing in the loop changes hr: after an earlier failure the body is skipped and the null
    // disks is not touched, otherwise the break ends it.
    while (SUCCEEDED(hr)) {
        IWbemClassObject* disk = nullptr;
        ULONG returned = 0;
        if (disks->Next(NoTimeout, 1, &disk, &returned) != S_OK || returned == 0) break;
        VARIANT id, type;
        VariantInit(&id);
        VariantInit(&type);
        disk->Get(L"DeviceID", 0, &id, nullptr, nullptr);
        disk->Get(L"DriveType", 0, &type, nullptr, nullptr);
        VARIANT typeText;
        VariantInit(&typeText);
        // DriveType arrives as a number, so it is converted to text for printing; a value without
        // a text form is shown as "?".
        VariantChangeType(&typeText, &type, 0, VT_BSTR);
        Print(Utf8(id.vt == VT_BSTR ? id.bstrVal : L"?") + " " +
              Utf8(typeText.vt == VT_BSTR ? typeText.bstrVal : L"?"));
        // Clearing frees the strings that Print has just used, so it has to come after it.
        VariantClear(&id);
        VariantClear(&type);
        VariantClear(&typeText);
        disk->Release();
    }
    // The interfaces must be released before CoUninitialize shuts COM down for this thread.
    if (disks) disks->Release();
    if (services) services->Release();
    if (locator) locator->Release();
    SysFreeString(space);
    SysFreeString(language);
    SysFreeString(query);
    CoUninitialize();
    return FAILED(hr) ? Failed("WMI", static_cast<DWORD>(hr)) : 0;
}

// Asks the driver through its control device about one letter. ERROR_FILE_NOT_FOUND from the query
// counts as an answer, printed as "none" with exit code 0; other errors are failures.
int Table(wchar_t letter) {
    HANDLE device = CreateFileW(FILEDISK_USER_NAME, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) return Failed("open the control device", GetLastError());
    FILEDISK_DRIVE drive{letter, 0};
    static FILEDISK_ENTRY entry;
    DWORD returned = 0;
    BOOL ok =
        DeviceIoControl(device, IOCTL_FILEDISK_QUERY, &drive, sizeof drive, &entry, sizeof entry, &returned, nullptr);
    DWORD error = GetLastError();
    CloseHandle(device);
    if (!ok && error == ERROR_FILE_NOT_FOUND) {
        Print("none");
        return 0;
    }
    if (!ok) return Failed("DeviceIoControl", error);
    Print(std::to_string(entry.DeviceNumber) + "|" + Utf8(entry.ImagePath) + "|" + Utf8(entry.Helper));
    return 0;
}

// GetVolumeInformationW needs the root with its trailing backslash, such as "P:\". A volume
// without a label prints an empty line.
int Label(const std::wstring& root) {
    wchar_t label[MAX_PATH + 1];
    if (!GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0))
        return Failed("GetVolumeInformation", GetLastError());
    Print(Utf8(label));
    return 0;
}

// A share mode of 0 makes other opens of the file fail until the handle is closed. The marker is
// created only after that open succeeded, so whoever waits for it knows that the file is already
// held.
int Hold(const std::wstring& path, const std::wstring& marker, DWORD seconds) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Failed("CreateFile", GetLastError());
    HANDLE mark = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // The marker's existence is the whole signal, so it stays empty and is closed at once.
    if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
    Sleep(seconds * 1000);
    CloseHandle(file);
    return 0;
}

}  // namespace

std::wstring DaclText(PSECURITY_DESCRIPTOR descriptor) {
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                              &text, nullptr))
        return L"(not convertible: " + std::to_wstring(GetLastError()) + L")";
    std::wstring result = text;
    LocalFree(text);
    return result;
}

int Security() {
    alignas(4) static const unsigned char bytes[FILEDISK_CONTROL_SECURITY_SIZE] = FILEDISK_CONTROL_SECURITY_BYTES;
    if (!IsValidSecurityDescriptor(const_cast<unsigned char*>(bytes))) return Failed("IsValidSecurityDescriptor", 0);
    Print("bytes " + Utf8(DaclText(const_cast<unsigned char*>(bytes))));
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"tree" && argc == 3) {
        std::wstring root = argv[2];
        if (root.back() != L'\\') root += L'\\';
        return Tree(root, L"");
    }
    if (command == L"find" && argc == 3) return Find(argv[2]);
    if (command == L"range" && argc == 5)
        return Range(argv[2], wcstoull(argv[3], nullptr, 10), wcstoul(argv[4], nullptr, 10));
    if (command == L"sectors" && argc == 5)
        return Sectors(argv[2], wcstoul(argv[3], nullptr, 10), wcstoul(argv[4], nullptr, 10));
    if (command == L"drives" && argc == 2) return Drives();
    if (command == L"wmi" && argc == 2) return Wmi();
    if (command == L"security" && argc == 2) return Security();
    if (command == L"table" && argc == 3) return Table(argv[2][0]);
    if (command == L"label" && argc == 3) return Label(argv[2]);
    if (command == L"hold" && argc == 5) return Hold(argv[2], argv[3], wcstoul(argv[4], nullptr, 10));
    std::fprintf(stderr, "usage: filedisk_probe tree|find|range|sectors|drives|wmi|label|table|hold ...\n");
    return 2;
}
