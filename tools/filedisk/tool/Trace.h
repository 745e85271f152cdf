#pragma once
// The tool's steps with their times, in the trace file KAVROLT_TRACE names
// (as kavrolt.exe writes its own): one line a step's begin or end,
// "<seconds since 1970, to the microsecond> filedisk.exe <process id> begin|end|at <step>".
namespace filedisk::trace {

void At(const char* step);

class Step {
public:
    explicit Step(const char* step);
    ~Step();
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

private:
    const char* step_;
};

}  // namespace filedisk::trace
