#pragma once
#include <string>

namespace modHelp {

std::wstring UsageText();

// Shows the usage message and returns when the user closes it.
void ShowUsage();

}  // namespace modHelp
