// The Lobby shared library. Its exported interface is Lobby.h.
#include <Lobby.h>
