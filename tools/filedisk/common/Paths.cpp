/*
 * Turns Win32 paths into native names, joins volume names with paths, and picks the way of
 * mounting from four facts about the system.
 */
#include "Paths.h"

namespace filedisk {

namespace {

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::wstring NativePath(const std::wstring& path) {
    if (StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\")) return L"\\??\\" + path.substr(4);
    if (StartsWith(path, L"\\\\")) return L"\\??\\UNC\\" + path.substr(2);
    return L"\\??\\" + path;
}

std::wstring PathOnVolume(const std::wstring& volume, const std::wstring& relative) {
    std::wstring head = volume;
    while (!head.empty() && head.back() == L'\\') head.pop_back();
    size_t start = relative.find_first_not_of(L'\\');
    return head + L"\\" + (start == std::wstring::npos ? std::wstring() : relative.substr(start));
}

MountWay ChooseMountWay(bool underWine, bool driverRunning, bool systemIsoAvailable, bool system64Bit) {
    // A running driver outranks the other ways.
    if (driverRunning) return underWine ? MountWay::Wine : MountWay::Driver;
    if (underWine && system64Bit) return MountWay::WineWithoutDriver;
    if (!underWine && systemIsoAvailable) return MountWay::SystemIso;
    return MountWay::NotRunning;
}

}  // namespace filedisk
