// The program's entry and composition root: plugs the program's report of an
// uncaught error into the platform, lets Main read the command line and
// chooses the face: the window with its event loop, or the unattended run.
#include <windows.h>
#include <objbase.h>

#include "platform/error.h"
#include "platform/win32/systemdlls.h"
#include "platform/window.h"
#include "src/modMain.h"
#include "ui/frmMain.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    win32::LoadLibrariesFromSystemFolderOnly();
    platform::SetUncaughtErrorReport(modMain::ReportUncaughtError);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    platform::RunReportingUncaughtErrors([] {
        // The unattended copy's dialogs (the shell's progress and its messages,
        // our progress window) are owned by the main window, loaded hidden at
        // the first copy, as the window's own copy's are: one owner that lasts
        // the run keeps them together, with no taskbar button each. A bare
        // hidden owner would do as well, but would change what the run does
        // (the window's load looks for a free drive letter, and may say none is).
        if (modMain::Main(frmMain::Handle)) {
            frmMain::Show();
            platform::RunEventLoop();
        }
    });
    CoUninitialize();
    return 0;
}
