#pragma once
// The exported interface of the Brisca library.
#include "platform/Export.h"

#define BRISCA_API TOVIRA_EXPORT
