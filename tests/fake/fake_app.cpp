/*
 * Answers the platform's application calls from one scripted state; EndProgram throws instead of
 * exiting, so control returns to the test.
 */
#include "tests/fake/fake_app.h"

#include "platform/app.h"
#include "tests/fake/fake.h"

namespace fake {
AppState& App() {
    static AppState state;
    return state;
}
static Resetter resetApp([] { App() = AppState{}; });
}  // namespace fake

namespace platform {
std::wstring CommandLineText() { return fake::App().commandLine; }
std::wstring ProgramFolder() { return fake::App().programFolder; }
void EndProgram(int exitCode) { throw fake::ProgramEnded{exitCode}; }
}  // namespace platform
