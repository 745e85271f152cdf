// A platform file that reaches up into the program.
#include <windows.h>
#include "platform/error.h"
#include "src/modMain.h"
