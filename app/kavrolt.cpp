// The program's entry and composition root: plugs the program's report of an
// uncaught error into the platform, hands control to Main and, for the window
// face, runs the event loop.
#include <windows.h>
#include <objbase.h>

#include "platform/error.h"
#include "platform/win32/systemdlls.h"
#include "platform/window.h"
#include "src/modMain.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    win32::LoadLibrariesFromSystemFolderOnly();
    platform::SetUncaughtErrorReport(modMain::ReportUncaughtError);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    platform::RunReportingUncaughtErrors([] {
        modMain::Main();
        platform::RunEventLoop();
    });
    CoUninitialize();
    return 0;
}
