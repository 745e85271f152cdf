// BootExtract <drive>: writes the El Torito boot images of the CD in <drive>
// into the current folder.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: BootExtract <drive>, for example BootExtract E:\n", stderr);
        return 1;
    }
    (void)argv;
    std::fputs("BootExtract: not yet able to read boot catalogs\n", stderr);
    return 2;
}
