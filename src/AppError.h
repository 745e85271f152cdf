#pragma once
// The program's one error type: what a failing step raises and a caller may catch.
#include <cstdint>
#include <string>

struct AppError {
    std::int32_t number;
    std::wstring description;
};

[[noreturn]] inline void RaiseError(std::int32_t number, std::wstring description) {
    throw AppError{number, std::move(description)};
}
