#pragma once
// Finding and reading the windows of other processes.
#include <windows.h>

#include <string>
#include <vector>

#include "json.h"

namespace windows {

// Time-out for every message sent to another process's window, so that a
// hung or busy program cannot hang the driver.
constexpr UINT SendTimeoutMs = 2000;

std::wstring Text(HWND hwnd);
std::wstring ClassName(HWND hwnd);
DWORD ProcessId(HWND hwnd);
std::wstring WithoutAccessMarks(const std::wstring& text);

HWND FromJson(const json::Value& value);
json::Value ToJson(HWND hwnd);

struct Filter {
    bool byTitle = false;
    std::wstring title;
    bool byClass = false;
    std::wstring className;
    DWORD pid = 0;
    bool visibleOnly = true;
};
Filter FilterFromRequest(const json::Value& request);

// Top-level windows of processes other than this one, in Z order.
std::vector<HWND> FindTopLevel(const Filter& filter);

json::Value Summary(HWND hwnd);
json::Value Read(HWND hwnd);

}  // namespace windows
