#pragma once
  #  include <../ui/frmMain.h>
