#pragma once
// The exported interface of the Farline library.
#include "platform/Export.h"

#define FARLINE_API TOVIRA_EXPORT
