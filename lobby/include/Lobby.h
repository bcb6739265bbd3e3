#pragma once
// The exported interface of the Lobby library.
#include "platform/Export.h"

#define LOBBY_API TOVIRA_EXPORT
