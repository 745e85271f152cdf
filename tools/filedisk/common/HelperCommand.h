#pragma once
// Building the command line of a unix helper started through CreateProcess,
// which splits it back into arguments by the Windows rules. Portable.
#include <string>
#include <vector>

namespace filedisk {

// One argument, quoted only when it needs to be, so that the Windows
// splitting rules give it back unchanged.
std::wstring QuoteArgument(const std::wstring& arg);

std::wstring JoinArguments(const std::vector<std::wstring>& args);

}  // namespace filedisk
