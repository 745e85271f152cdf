/*
 * Keeps trace lines in memory and gives them a clock and process id that are the same on every
 * run.
 */
#include "tests/fake/fake_trace.h"

#include "platform/trace.h"
#include "tests/fake/fake.h"

namespace fake {
TraceState& Trace() {
    static TraceState state;
    return state;
}
static Resetter resetTrace([] { Trace() = TraceState{}; });

std::vector<std::string> TraceEvents() {
    std::vector<std::string> events;
    for (const std::string& line : Trace().lines) {
        // "<time> kavrolt.exe <pid> <event> <step>"
        size_t at = 0;
        // Stops at the third space, so the event may hold spaces itself; a line with fewer fields
        // is kept whole.
        for (int field = 0; field < 3 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
        events.push_back(at == std::string::npos ? line : line.substr(at + 1));
    }
    return events;
}
}  // namespace fake

namespace platform {

std::wstring TraceFile() { return fake::Trace().file; }

// Moves on before answering, so two looks never give the same time.
std::uint64_t TraceClockMicroseconds() { return fake::Trace().clock += 1000; }

std::uint32_t TraceProcessId() { return 4242; }

void AppendTraceLine(const std::wstring&, const std::string& line) { fake::Trace().lines.push_back(line); }

}  // namespace platform
