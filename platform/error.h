#pragma once
// The program's one error type: what a failing step raises and a caller may
// catch. It lives here, below the program, so that the platform can raise it
// too; what the program does with an error nothing caught, it registers here.
#include <cstdint>
#include <functional>
#include <string>

struct AppError {
    std::int32_t number;
    std::wstring description;
};

[[noreturn]] inline void RaiseError(std::int32_t number, std::wstring description) {
    throw AppError{number, std::move(description)};
}

namespace platform {

// The numbers of the errors that are not the program's own.
constexpr std::int32_t OutOfMemoryError = 7;  // "Out of memory"
constexpr std::int32_t InternalError = 51;    // "Internal error", any other exception

// The program's report of an error that nothing caught: it tells the user and
// ends the program, so it does not return.
using UncaughtErrorReport = void (*)(const AppError& error);
void SetUncaughtErrorReport(UncaughtErrorReport report);

// Runs body where no exception may go further (the program's entry, a
// procedure the system calls back): whatever escapes it goes to the report as
// an AppError. Ends the process when no report is set or the report returns.
void RunReportingUncaughtErrors(const std::function<void()>& body);

}  // namespace platform
