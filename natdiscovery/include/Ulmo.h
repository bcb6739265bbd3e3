#pragma once
// The exported interface of the Ulmo library.
#include "platform/Export.h"

#define ULMO_API TOVIRA_EXPORT
