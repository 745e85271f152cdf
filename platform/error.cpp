/*
 * Funnels whatever escapes a body of code into one registered report, then ends the process.
 * Foreign exceptions are first turned into AppError, so the report deals with a single type. The
 * report has to be registered before the body runs for the user to be told anything.
 */
#include "platform/error.h"

#include <cstdlib>
#include <exception>
#include <new>

namespace platform {

namespace {
UncaughtErrorReport RegisteredReport = nullptr;

[[noreturn]] void ReportAndEnd(const AppError& error) {
    if (RegisteredReport) RegisteredReport(error);
    std::abort();
}
}  // namespace

void SetUncaughtErrorReport(UncaughtErrorReport report) { RegisteredReport = report; }

void RunReportingUncaughtErrors(const std::function<void()>& body) {
    try {
        body();
    } catch (const AppError& error) {
        ReportAndEnd(error);
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so this handler must stay above the general one
        // to keep its own number.
        ReportAndEnd(AppError{OutOfMemoryError, L"Out of memory"});
    } catch (const std::exception& error) {
        const std::string what = error.what();
        ReportAndEnd(AppError{InternalError, L"Internal error: " + std::wstring(what.begin(), what.end())});
    } catch (...) {
        ReportAndEnd(AppError{InternalError, L"Internal error"});
    }
}

}  // namespace platform
