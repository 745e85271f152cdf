/* sleeper <milliseconds> <exit code> [report file]: sleeps, then ends with the
   given code. Just before it ends it writes how it was started (the show-window
   flag and value of its STARTUPINFO) into the report file, if one is named.
   Stands in for a tool that ShellAndWait waits for. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    DWORD milliseconds = argc > 1 ? (DWORD)strtoul(argv[1], NULL, 10) : 0;
    UINT exitCode = argc > 2 ? (UINT)strtoul(argv[2], NULL, 10) : 0;
    STARTUPINFOA startup;
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    if (milliseconds) Sleep(milliseconds);
    if (argc > 3) {
        FILE* report = fopen(argv[3], "w");
        if (report) {
            fprintf(report, "useshowwindow=%d show=%u\n", (startup.dwFlags & STARTF_USESHOWWINDOW) ? 1 : 0,
                    (unsigned)startup.wShowWindow);
            fclose(report);
        }
    }
    ExitProcess(exitCode);
}
