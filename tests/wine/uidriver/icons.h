#pragma once
// Which standard icon, if any, an icon static control shows.
#include <windows.h>

#include "json.h"

namespace icons {

// null when the control shows no icon; otherwise "error", "question",
// "warning", "information" or "unknown".
json::Value Identify(HWND iconStatic);

}  // namespace icons
