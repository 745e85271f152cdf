#include "src/modTrace.h"

#include <cstdio>
#include <mutex>

#include "platform/trace.h"

namespace modTrace {

namespace {

// The copy's listing runs off the window's thread.
std::mutex writing;

void Write(const char* event, const std::string& step) {
    const std::wstring file = platform::TraceFile();
    if (file.empty()) return;
    const std::uint64_t now = platform::TraceClockMicroseconds();
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%llu.%06llu kavrolt.exe %lu %s ",
                  static_cast<unsigned long long>(now / 1000000), static_cast<unsigned long long>(now % 1000000),
                  static_cast<unsigned long>(platform::TraceProcessId()), event);
    const std::lock_guard<std::mutex> lock(writing);
    platform::AppendTraceLine(file, stamp + step);
}

}  // namespace

void At(const char* step) { Write("at", step); }

void UncaughtError(std::int32_t number, const std::wstring& description) {
    // One line a step: a description's line ends become blanks, and what is
    // not ASCII a question mark.
    std::string text = std::to_string(number) + ": ";
    for (const wchar_t c : description) text += c == L'\r' || c == L'\n' ? ' ' : c < 0x80 ? static_cast<char>(c) : '?';
    Write("error", text);
}

Step::Step(const char* step) : step_(step) { Write("begin", step_); }

Step::~Step() { Write("end", step_); }

}  // namespace modTrace
