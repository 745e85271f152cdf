// boxshow: a small GUI program that the test bed's own tests drive.
//   boxshow box <style> <title> <text> [<style> <title> <text> ...]
//     shows the message boxes one after the other (style: MB_* flags in hex;
//     "\r", "\n" and "\\" in title and text stand for CR, LF and a backslash),
//     prints each answer's id on a line of its own and ends with the last one.
//   boxshow window
//     a window with a few controls; pressing a button shows "pressed <name>",
//     a change of the edit field shows up in the window's caption.
//   boxshow cmdline [<exit code>]
//     prints the command line as the program got it, ends with the exit code.
//   boxshow read <path>
//     prints the first 16 bytes of the file or device in hex.
//   boxshow crash
//     dies of an access violation.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

enum { IdMount = 101, IdUnmount = 102, IdPath = 103, IdDrive = 104 };

std::wstring Unescape(const std::wstring& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\\' && i + 1 < text.size()) {
            const wchar_t c = text[++i];
            out += c == L'r' ? L'\r' : c == L'n' ? L'\n' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

int ShowBoxes(const std::vector<std::wstring>& args) {
    int answer = 0;
    for (size_t i = 2; i + 2 < args.size(); i += 3) {
        const UINT style = static_cast<UINT>(std::wcstoul(args[i].c_str(), nullptr, 16));
        answer = MessageBoxW(nullptr, Unescape(args[i + 2]).c_str(), Unescape(args[i + 1]).c_str(), style);
        std::printf("%d\n", answer);
        std::fflush(stdout);
    }
    return answer;
}

HWND AddControl(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id) {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE: {
            AddControl(hwnd, L"Button", L"&Mount", WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 10, 80, 25, IdMount);
            HWND unmount =
                AddControl(hwnd, L"Button", L"&Unmount", WS_TABSTOP | BS_PUSHBUTTON, 100, 10, 80, 25, IdUnmount);
            EnableWindow(unmount, FALSE);
            AddControl(hwnd, L"Edit", L"", WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 10, 45, 200, 22, IdPath);
            HWND drive = AddControl(hwnd, L"ComboBox", L"", WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 220, 45, 60,
                                    200, IdDrive);
            SendMessageW(drive, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"E:"));
            SendMessageW(drive, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"F:"));
            SendMessageW(drive, CB_SETCURSEL, 1, 0);
            return 0;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if ((id == IdMount || id == IdUnmount) && HIWORD(wParam) == BN_CLICKED) {
                MessageBoxW(hwnd, id == IdMount ? L"pressed Mount" : L"pressed Unmount", L"boxshow", MB_OK);
                return 0;
            }
            if (id == IdPath && HIWORD(wParam) == EN_CHANGE) {
                wchar_t text[256];
                GetWindowTextW(reinterpret_cast<HWND>(lParam), text, 256);
                SetWindowTextW(hwnd, (std::wstring(L"changed:") + text).c_str());
                return 0;
            }
            break;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

int ShowWindowFace() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"boxshowWindow";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"boxshow", WS_OVERLAPPEDWINDOW, 50, 60, 320, 140, nullptr,
                                nullptr, wc.hInstance, nullptr);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageW(hwnd, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return 0;
}

int PrintCommandLine(const std::vector<std::wstring>& args) {
    const std::wstring line = GetCommandLineW();
    std::printf("%s", std::string(line.begin(), line.end()).c_str());
    return args.size() >= 3 ? std::stoi(args[2]) : 0;
}

int PrintStart(const std::wstring& path) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("error %lu\n", GetLastError());
        return 1;
    }
    unsigned char buffer[16];
    DWORD read = 0;
    const BOOL ok = ReadFile(file, buffer, sizeof buffer, &read, nullptr);
    CloseHandle(file);
    if (!ok) {
        std::printf("error %lu\n", GetLastError());
        return 1;
    }
    for (DWORD i = 0; i < read; ++i) std::printf("%02x", buffer[i]);
    std::printf("\n");
    return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args(argv, argv + count);
    LocalFree(argv);
    if (args.size() >= 2 && args[1] == L"box") return ShowBoxes(args);
    if (args.size() >= 2 && args[1] == L"window") return ShowWindowFace();
    if (args.size() >= 2 && args[1] == L"cmdline") return PrintCommandLine(args);
    if (args.size() >= 3 && args[1] == L"read") return PrintStart(args[2]);
    if (args.size() >= 2 && args[1] == L"crash") {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    return 2;
}
