// The Voxa shared library. Its exported interface is Voxa.h.
#include <Voxa.h>
