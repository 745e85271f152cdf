#include "tool/Trace.h"

#include <cstdio>

#include "platform/trace.h"

namespace filedisk::trace {

namespace {

// The same file, clock and line as kavrolt.exe's own trace, so that the two
// programs' lines of one run read as one.
void Write(const char* event, const char* step) {
    const std::wstring file = platform::TraceFile();
    if (file.empty()) return;
    const std::uint64_t now = platform::TraceClockMicroseconds();
    char line[160];
    std::snprintf(line, sizeof line, "%llu.%06llu filedisk.exe %lu %s %s",
                  static_cast<unsigned long long>(now / 1000000), static_cast<unsigned long long>(now % 1000000),
                  static_cast<unsigned long>(platform::TraceProcessId()), event, step);
    platform::AppendTraceLine(file, line);
}

}  // namespace

void At(const char* step) { Write("at", step); }

Step::Step(const char* step) : step_(step) { Write("begin", step_); }

Step::~Step() { Write("end", step_); }

}  // namespace filedisk::trace
