#pragma once
#include <string>

namespace fake {

struct AppState {
    std::wstring commandLine;
    std::wstring programFolder = L"C:\\kavrolt";
};
AppState& App();

// Thrown by the fake EndProgram, so a test can see where and how the program ended.
struct ProgramEnded {
    int exitCode;
};

}  // namespace fake
