#pragma once
// Where the run's trace goes: the file KAVROLT_TRACE names, one line a
// step's begin or end, appended as it happens by every process of the run.
#include <cstdint>
#include <string>

namespace platform {

// The trace file KAVROLT_TRACE names; "" when it is not set (no trace).
std::wstring TraceFile();

// The wall clock in microseconds since 1970, as the host's clock counts
// them, so that lines of several processes, and the host's own times, line up.
std::uint64_t TraceClockMicroseconds();

// This process's id.
std::uint32_t TraceProcessId();

// Appends line and a line end to file; a trace that cannot be written is left
// out, never a reason to stop.
void AppendTraceLine(const std::wstring& file, const std::string& line);

}  // namespace platform
