#pragma once
// The exported interface of the Voxa library.
#include "platform/Export.h"

#define VOXA_API TOVIRA_EXPORT
