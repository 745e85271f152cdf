#pragma once
// What the parts of modMain share; no other module includes this.
#include <string>

#include "platform/runlock.h"
#include "src/PlainMessage.h"

namespace modMain {

// Held from the drive check until the image is mounted: another run must not
// choose the same free letter meanwhile.
extern platform::RunLock MountLock;

}  // namespace modMain
