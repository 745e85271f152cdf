// A unit of the program that reaches up into its window.
#include "src/modWindowed.h"

#include "platform/window.h"
#include "ui/frmMain.h"
