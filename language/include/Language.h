#pragma once
// The exported interface of the Language library.
#include "platform/Export.h"

#define LANGUAGE_API TOVIRA_EXPORT
