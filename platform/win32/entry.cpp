// The program's entry: hands control to Main and, for the window face, runs the event loop.
#include <windows.h>
#include <objbase.h>

#include <exception>
#include <new>

#include "platform/win32/systemdlls.h"
#include "platform/window.h"
#include "src/AppError.h"
#include "src/modMain.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    win32::LoadLibrariesFromSystemFolderOnly();
    // The shell's dialogs expect a single-threaded apartment on the thread that shows them.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    try {
        modMain::Main();
        // Runs once Main has returned, inside the same try, so an error from either reaches the
        // handlers below.
        platform::RunEventLoop();
    } catch (const AppError& error) {
        modMain::ReportUncaughtError(error);
    } catch (const std::bad_alloc&) {
        // Has to precede the std::exception handler, its base class; otherwise running out of
        // memory would be reported as 51 instead of 7.
        modMain::ReportUncaughtError(AppError{7, L"Out of memory"});
    } catch (const std::exception& error) {
        std::string what = error.what();
        modMain::ReportUncaughtError(AppError{51, L"Internal error: " + std::wstring(what.begin(), what.end())});
    }
    CoUninitialize();
    return 0;
}
