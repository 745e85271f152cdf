/* marker.exe: stands in for a program that an image brings along under the
   name of one of kavrolt's tools. It must never run: if it does, it leaves
   C:\marker-ran.txt with its command line. */
#include <windows.h>
#include <stdio.h>

int main(void) {
    FILE* marker = fopen("C:\\marker-ran.txt", "a");
    if (marker) {
        fprintf(marker, "%s\n", GetCommandLineA());
        fclose(marker);
    }
    return 0;
}
