#pragma once
// The run's steps with their times, for a look at where a run's time goes:
// written only when KAVROLT_TRACE names a file. Each line reads
// "<seconds since 1970, to the microsecond> kavrolt.exe <process id> begin|end|at <step>".
#include <cstdint>
#include <string>

namespace modTrace {

// A moment: the program's start and end.
void At(const char* step);

// An error that nothing caught, before its report: the trace then tells in
// which step it struck, even where the report's box cannot be seen.
void UncaughtError(std::int32_t number, const std::wstring& description);

// A step: its begin when made, its end when it goes (also when an error or
// the program's end cuts it short, which then shows no end).
class Step {
public:
    explicit Step(const char* step);
    ~Step();
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

private:
    const char* step_;
};

}  // namespace modTrace
