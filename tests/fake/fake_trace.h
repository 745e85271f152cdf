#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace fake {

struct TraceState {
    std::wstring file;                          // KAVROLT_TRACE; "" for no trace
    std::uint64_t clock = 1767225600000000ULL;  // each look moves it on by 1 ms
    std::vector<std::string> lines;             // as written, to any file
};
TraceState& Trace();

// The "begin copy", "end copy", "at start" parts of the lines, in order.
std::vector<std::string> TraceEvents();

}  // namespace fake
