// shellcopy <from> <to>: SHFileOperation's copy of from (a pattern such as
// P:\*.*) into the folder to, with the flags of kavrolt's own tree copy.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: shellcopy <from> <to>\n");
        return 2;
    }
    std::wstring from = std::wstring(argv[1]) + std::wstring(2, L'\0');
    std::wstring to = std::wstring(argv[2]) + std::wstring(2, L'\0');
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_COPY;
    operation.pFrom = from.c_str();
    operation.pTo = to.c_str();
    operation.fFlags = FOF_NOCONFIRMATION | FOF_ALLOWUNDO;
    int result = SHFileOperationW(&operation);
    if (result != 0) std::fprintf(stderr, "SHFileOperation failed: %d\n", result);
    return result == 0 ? 0 : 1;
}
