// The Ulmo shared library. Its exported interface is Ulmo.h.
#include <Ulmo.h>
