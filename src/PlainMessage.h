#pragma once
// The box that both faces show for what they tell: the program's title, an OK
// button and no icon.
#include <string>

void ShowPlainMessage(const std::wstring& text);
