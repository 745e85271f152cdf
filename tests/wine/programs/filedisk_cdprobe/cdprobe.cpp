// Talks to a device the way a CD file system does, and prints what it
// answers on standard output, one line each:
//   read <device> <offset> <length>
//        "<bytes read> <hex>" or "error <code>"; the offset goes with the
//        request (Wine keeps no file position for a driver's device)
//   ioctl <device> <code> <input hex or -> <output size>
//        "<bytes returned> <hex>" or "error <code> <bytes returned> <hex>"
//   holdread <device> <marker> <go> <offset>
//        opens the device, writes the file marker, waits for the file go,
//        then reads one sector as "read" does
//   writeopen <file>
//        "ok" when the file opens for reading and writing, or "error <code>"
// The device is opened for reading with sharing for all. Exit code 0, or 1
// when the device does not open ("open failed: <code>" on standard error).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void Print(const std::string& line) {
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string Hex(const unsigned char* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

std::vector<unsigned char> FromHex(const std::wstring& hex) {
    std::vector<unsigned char> bytes;
    if (hex == L"-") return bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::wcstoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

HANDLE Open(const std::wstring& device) {
    HANDLE handle = CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) std::fprintf(stderr, "open failed: %lu\n", GetLastError());
    return handle;
}

void Read(HANDLE device, ULONGLONG offset, DWORD length) {
    std::vector<unsigned char> buffer(length + 1);
    DWORD read = 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (!ReadFile(device, buffer.data(), length, &read, &at)) {
        Print("error " + std::to_string(GetLastError()));
        return;
    }
    Print(std::to_string(read) + " " + Hex(buffer.data(), read));
}

int Ioctl(HANDLE device, DWORD code, const std::wstring& inputHex, DWORD outSize) {
    std::vector<unsigned char> input = FromHex(inputHex);
    std::vector<unsigned char> output(outSize + 1, 0xCC);
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(device, code, input.empty() ? nullptr : input.data(), static_cast<DWORD>(input.size()),
                              outSize ? output.data() : nullptr, outSize, &returned, nullptr);
    std::string answer = std::to_string(returned) + " " + Hex(output.data(), returned);
    Print(ok ? answer : "error " + std::to_string(GetLastError()) + " " + answer);
    return 0;
}

int HoldRead(const std::wstring& path, const std::wstring& marker, const std::wstring& go, ULONGLONG offset) {
    HANDLE device = Open(path);
    if (device == INVALID_HANDLE_VALUE) return 1;
    HANDLE mark = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
    for (int i = 0; i < 1200 && GetFileAttributesW(go.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
    Read(device, offset, 2048);
    CloseHandle(device);
    return 0;
}

int WriteOpen(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Print("error " + std::to_string(GetLastError()));
        return 0;
    }
    CloseHandle(file);
    Print("ok");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"holdread" && argc == 6) return HoldRead(argv[2], argv[3], argv[4], wcstoull(argv[5], nullptr, 10));
    if (command == L"writeopen" && argc == 3) return WriteOpen(argv[2]);
    bool read = command == L"read" && argc == 5;
    bool ioctl = command == L"ioctl" && argc == 6;
    if (!read && !ioctl) {
        std::fprintf(stderr, "usage: filedisk_cdprobe read|ioctl|holdread|writeopen ...\n");
        return 2;
    }
    HANDLE device = Open(argv[2]);
    if (device == INVALID_HANDLE_VALUE) return 1;
    if (read)
        Read(device, wcstoull(argv[3], nullptr, 10), static_cast<DWORD>(wcstoul(argv[4], nullptr, 10)));
    else
        Ioctl(device, static_cast<DWORD>(wcstoul(argv[3], nullptr, 16)), argv[4],
              static_cast<DWORD>(wcstoul(argv[5], nullptr, 10)));
    CloseHandle(device);
    return 0;
}
