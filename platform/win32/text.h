#pragma once
// Conversions between the program's Unicode texts and the system's ANSI code page.
#include <string>

namespace win32 {

std::string ToAnsi(const std::wstring& text);
std::wstring FromAnsi(const std::string& text);

// The system's description of a last-error code, without the closing line break.
std::wstring ErrorDescription(unsigned long code);

// Raises the program's error for the calling thread's last-error code.
[[noreturn]] void RaiseLastError();

}  // namespace win32
