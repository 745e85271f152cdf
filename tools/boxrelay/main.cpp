// boxrelay: starts a Windows program and answers its message boxes, so that a
// run without a display never waits for a click nobody can give. Each box it
// answers is written out (UTF-8): its text, and for a box with more than an
// OK button the buttons and the answer given. It ends with the program's exit
// code.
//
//   boxrelay [--all] [--yes|--no]
//
// The program's command line is taken whole from KAVROLT_COMMAND_LINE, so that
// it reaches the program exactly as written. The boxes go to the file named by
// KAVROLT_RELAY_OUTPUT, else to standard output, which the program's console
// tools share. --all answers every box (OK boxes
// with OK, questions with --yes or --no, No without either); without --all
// only questions are answered, and only when --yes or --no is given. Boxes
// left to the user are written out as well, when they appear.
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "tools/boxrelay/Boxes.h"

namespace {

constexpr int ExitBadUse = 3;

struct Options {
    bool all = false;
    boxrelay::Answer question = boxrelay::Answer::None;
};

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--all")
            options.all = true;
        else if (arg == L"--yes")
            options.question = boxrelay::Answer::Yes;
        else if (arg == L"--no")
            options.question = boxrelay::Answer::No;
        else
            return false;
    }
    return true;
}

void WriteUtf8(HANDLE out, const std::wstring& text) {
    if (text.empty()) return;
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring FromEnvironment(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(length);
    return value;
}

// Closed when the relay ends, with the process.
HANDLE OpenOutput() {
    const std::wstring path = FromEnvironment(L"KAVROLT_RELAY_OUTPUT");
    if (path.empty()) return GetStdHandle(STD_OUTPUT_HANDLE);
    return CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    HANDLE out = OpenOutput();
    if (out == INVALID_HANDLE_VALUE) return ExitBadUse;
    HANDLE err = out;
    Options options;
    std::wstring commandLine = FromEnvironment(L"KAVROLT_COMMAND_LINE");
    if (!ParseOptions(argc, argv, options) || commandLine.empty()) {
        WriteUtf8(err, L"usage: KAVROLT_COMMAND_LINE=<command line> boxrelay [--all] [--yes|--no]\n");
        return ExitBadUse;
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
        WriteUtf8(err,
                  L"boxrelay: the program could not be started (error " + std::to_wstring(GetLastError()) + L")\n");
        return ExitBadUse;
    }
    CloseHandle(started.hThread);

    // Every box is written out once, also one that is left to the user.
    std::set<HWND> seen;
    while (WaitForSingleObject(started.hProcess, 20) == WAIT_TIMEOUT) {
        for (HWND hwnd : boxrelay::MessageBoxesOf(started.dwProcessId)) {
            if (seen.count(hwnd)) continue;
            const boxrelay::Box box = boxrelay::Read(hwnd);
            // A box being built has no buttons yet: looked at again next time.
            if (box.buttons.empty()) continue;
            seen.insert(hwnd);
            const boxrelay::Choice choice = boxrelay::Choose(box, options.all, options.question);
            WriteUtf8(out, boxrelay::Describe(box, choice));
            if (!choice.press) continue;
            PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(choice.id, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(hwnd, choice.id)));
        }
        // A closed box's handle may come back for a later window.
        for (auto it = seen.begin(); it != seen.end();) it = IsWindow(*it) ? std::next(it) : seen.erase(it);
    }
    DWORD code = ExitBadUse;
    GetExitCodeProcess(started.hProcess, &code);
    CloseHandle(started.hProcess);
    return static_cast<int>(code);
}
