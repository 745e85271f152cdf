#include "ElTorito.h"
