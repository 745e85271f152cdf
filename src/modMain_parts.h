#pragma once
// What the parts of modMain share; no other module includes this.
#include <string>

#include "platform/runlock.h"

namespace modMain {

// Held from the drive check until the image is mounted: another run must not
// choose the same free letter meanwhile.
extern platform::RunLock MountLock;

// A box with the program's title, an OK button and no icon.
void ShowPlainMessage(const std::wstring& text);

}  // namespace modMain
