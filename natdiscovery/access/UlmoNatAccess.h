#pragma once
#include "nataccess/NatAccess.h"

// The NAT seam over this process's NAT discovery (gUlmo). Callable from any
// thread once gUlmo exists; every call goes straight to gUlmo.
CNatAccess& UlmoNatAccess();
