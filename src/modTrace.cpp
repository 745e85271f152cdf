#include "src/modTrace.h"

#include <cstdio>
#include <mutex>

#include "platform/trace.h"

namespace modTrace {

namespace {

// The copy's listing runs off the window's thread.
std::mutex writing;

void Write(const char* event, const char* step) {
    const std::wstring file = platform::TraceFile();
    if (file.empty()) return;
    const std::uint64_t now = platform::TraceClockMicroseconds();
    char line[160];
    std::snprintf(line, sizeof line, "%llu.%06llu kavrolt.exe %lu %s %s",
                  static_cast<unsigned long long>(now / 1000000), static_cast<unsigned long long>(now % 1000000),
                  static_cast<unsigned long>(platform::TraceProcessId()), event, step);
    const std::lock_guard<std::mutex> lock(writing);
    platform::AppendTraceLine(file, line);
}

}  // namespace

void At(const char* step) { Write("at", step); }

Step::Step(const char* step) : step_(step) { Write("begin", step_); }

Step::~Step() { Write("end", step_); }

}  // namespace modTrace
