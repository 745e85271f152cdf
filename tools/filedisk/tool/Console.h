#pragma once
// Lines to standard output and standard error: wide on a console, UTF-8 into
// a pipe or file, so that no path loses characters.
#include <string>

namespace filedisk {

void WriteOut(const std::wstring& line);
void WriteErr(const std::wstring& line);

}  // namespace filedisk
