#pragma once
// Called back by src/modBrowse4Files.h's hooks; a comment may name the program.
#include "platform/window.h"
#include "tests/fake/fake.h"
