#pragma once
// Its window (ui/frmMain.h) hands it the owner; a comment may name the window.
#include "platform/window.h"
#include "src/modFine.h"
