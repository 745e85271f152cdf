// uidriver: reads and drives the windows of the program under test, for the
// Wine tests. One JSON request per line on stdin, one JSON response per line on
// stdout. "uidriver --run" instead starts the command line in the variable
// UIDRIVER_COMMAND_LINE as written, waits for it and ends with its exit code.
#include <windows.h>

#include <cwctype>
#include <exception>
#include <stdexcept>
#include <string>

#include "boxes.h"
#include "drive.h"
#include "folders.h"
#include "json.h"
#include "wininfo.h"

namespace {

using json::Value;

// A missing or non-numeric timeout_ms reads as the fallback. Negative values are cut to 0 before
// the cast, since converting a negative double to an unsigned type is undefined.
DWORD TimeoutMs(const Value& request, DWORD fallback) {
    const double t = request["timeout_ms"].AsNumber(fallback);
    return t < 0 ? 0 : static_cast<DWORD>(t);
}

// Turns the request's hwnd into a handle that exists at this moment, or throws, which Serve
// reports as a failed response. A missing hwnd reads as 0 and ends in the same error.
HWND Window(const Value& request) {
    HWND hwnd = windows::FromJson(request["hwnd"]);
    if (!IsWindow(hwnd)) throw std::runtime_error("no such window");
    return hwnd;
}

// Polls every 20 ms and returns the frontmost match. The search comes before the clock is checked,
// so a time-out of 0 still looks once. Running out of time is no error: the caller gets null.
Value WaitWindow(const Value& request) {
    const windows::Filter filter = windows::FilterFromRequest(request);
    const DWORD timeout = TimeoutMs(request, 10000);
    const DWORD start = GetTickCount();
    for (;;) {
        const auto found = windows::FindTopLevel(filter);
        if (!found.empty()) return windows::Summary(found.front());
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        if (GetTickCount() - start >= timeout) return Value();
        Sleep(20);
    }
}

// A window that is merely hidden counts as gone too. The handle comes here without passing through
// Window, because one that is already destroyed must give true, not an error.
Value WaitGone(HWND hwnd, DWORD timeout) {
    const DWORD start = GetTickCount();
    while (IsWindow(hwnd) && IsWindowVisible(hwnd)) {
        if (GetTickCount() - start >= timeout) return Value(false);
        Sleep(20);
    }
    return Value(true);
}

UINT VirtualKey(const Value& request, wchar_t& character) {
    character = 0;
    if (request["key"].kind() == Value::Kind::String && request["key"].AsString().size() == 1) {
        character = request["key"].AsString()[0];
        const SHORT scan = VkKeyScanW(character);
        // The low byte of the scan is the virtual key, the high byte the shift state, which is
        // dropped: 'A' on a US layout scans as 0x0141 and gives 0x41. With -1 the layout has no
        // key for the character, and its upper-case code stands in.
        return scan == -1 ? static_cast<UINT>(std::towupper(character)) : static_cast<UINT>(scan & 0xff);
    }
    return static_cast<UINT>(request["vk"].AsNumber());
}

// Failures leave by exception, so ok is set to true only when a branch has run through. A cmd that
// is not a string reads as empty and ends as an unknown command.
Value Handle(const Value& request) {
    const std::wstring cmd = request["cmd"].AsString();
    Value response = Value::Object();
    if (cmd == L"ping") {
        response.Set("pid", static_cast<unsigned long>(GetCurrentProcessId()));
    } else if (cmd == L"wait_box") {
        HWND box = boxes::Wait(static_cast<DWORD>(request["pid"].AsNumber()), TimeoutMs(request, 10000));
        response.Set("box", box ? boxes::Read(box) : Value());
    } else if (cmd == L"read_box") {
        response.Set("box", boxes::Read(Window(request)));
    } else if (cmd == L"press") {
        std::wstring error;
        if (!boxes::Press(Window(request), request["button"].AsString(), TimeoutMs(request, 5000), error))
            throw std::runtime_error(std::string(error.begin(), error.end()));
    } else if (cmd == L"find_windows") {
        Value list = Value::Array();
        for (HWND hwnd : windows::FindTopLevel(windows::FilterFromRequest(request))) list.Push(windows::Summary(hwnd));
        response.Set("windows", list);
    } else if (cmd == L"wait_window") {
        response.Set("window", WaitWindow(request));
    } else if (cmd == L"wait_gone") {
        response.Set("gone", WaitGone(windows::FromJson(request["hwnd"]), TimeoutMs(request, 10000)));
    } else if (cmd == L"read_window") {
        response.Set("window", windows::Read(Window(request)));
    } else if (cmd == L"click") {
        drive::Click(Window(request));
    } else if (cmd == L"set_text") {
        response.Set("done", drive::SetText(Window(request), request["text"].AsString()));
    } else if (cmd == L"type") {
        drive::Type(Window(request), request["text"].AsString());
    } else if (cmd == L"key") {
        wchar_t character = 0;
        const UINT vk = VirtualKey(request, character);
        drive::Key(Window(request), vk, character, request["alt"].AsBool(), request["via"].AsString() != L"post");
    } else if (cmd == L"close") {
        drive::Close(Window(request));
    } else if (cmd == L"activate") {
        response.Set("done", drive::Activate(Window(request)));
    } else if (cmd == L"select_folder") {
        std::wstring error;
        if (!folders::Select(Window(request), request["path"].AsString(), error))
            throw std::runtime_error(std::string(error.begin(), error.end()));
    } else if (cmd == L"null") {
        // Whether the window's thread answers within the time-out.
        DWORD_PTR result = 0;
        const DWORD start = GetTickCount();
        // WM_NULL asks nothing of the window, so a nonzero return shows just that its thread
        // handles messages; result is not looked at.
        const LRESULT answered =
            SendMessageTimeoutW(Window(request), WM_NULL, 0, 0, SMTO_NORMAL, TimeoutMs(request, 1000), &result);
        response.Set("answered", answered != 0);
        response.Set("ms", static_cast<unsigned long>(GetTickCount() - start));
    } else if (cmd == L"foreground") {
        HWND hwnd = GetForegroundWindow();
        response.Set("window", hwnd ? windows::Summary(hwnd) : Value());
    } else {
        throw std::runtime_error("unknown command");
    }
    response.Set("ok", true);
    return response;
}

void WriteLine(HANDLE out, const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// A read can end inside a line or bring several, so bytes gather in pending and each complete line
// is cut off its front. The loop ends with 0 when the input is closed or a read fails.
int Serve() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    std::string pending;
    char buffer[4096];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(in, buffer, sizeof buffer, &read, nullptr) || read == 0) return 0;
        pending.append(buffer, read);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.find_first_not_of(" \r\t") == std::string::npos) continue;
            Value response;
            // Declared outside the try so that a request that parsed but then failed still gets
            // its id back; after a parse error it is null.
            Value id;
            try {
                const Value request = json::Parse(line);
                id = request["id"];
                response = Handle(request);
            } catch (const std::exception& e) {
                response = Value::Object();
                response.Set("ok", false);
                response.Set("error", e.what());
            }
            response.Set("id", id);
            WriteLine(out, response.Write());
        }
    }
}

// The exact command line comes in the environment: passed as an argument, it
// would be re-quoted on the way.
std::wstring TakeCommandLine() {
    const wchar_t* name = L"UIDRIVER_COMMAND_LINE";
    // Without a buffer the call returns the size including the terminator, the second call the
    // length without it: "abc" gives 4, then 3, and resize drops the extra character. An unset
    // variable gives an empty line.
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    std::wstring line(size, L'\0');
    const DWORD length = size ? GetEnvironmentVariableW(name, &line[0], size) : 0;
    line.resize(length);
    // Removed so that the program, which inherits this environment, does not see it.
    SetEnvironmentVariableW(name, nullptr);
    return line;
}

int Run() {
    std::wstring line = TakeCommandLine();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // The program lives no longer than this process: the tests kill this one
    // when the program overruns its time.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // The job handle is not inheritable, so this process holds the sole one; when it dies the
    // handle closes and the system ends whatever is in the job.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job) SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    PROCESS_INFORMATION process{};
    // Started suspended so that it cannot start processes of its own before it is in the job.
    // Inheritance must be TRUE for the standard handles above to reach it, and the call may write
    // to the command line, hence the writable buffer.
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &process)) {
        const std::string message = "uidriver: cannot start the command line (error " + std::to_string(GetLastError()) +
                                    ")\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), message.data(), static_cast<DWORD>(message.size()), &written,
                  nullptr);
        if (job) CloseHandle(job);
        return 127;
    }
    if (job) AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    if (job) {
        // What the program left running outlives it, as it would without us.
        limits.BasicLimitInformation.LimitFlags = 0;
        // Has to come before CloseHandle: with the limit still set, closing the last handle would
        // end those processes.
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        CloseHandle(job);
    }
    // The bits are kept: 0xC0000005 becomes a negative int here and reads as the same code again
    // for whoever waits on this process.
    return static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"--run") return Run();
    return Serve();
}
