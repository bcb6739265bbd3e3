// The Language shared library. Its exported interface is Language.h.
#include <Language.h>
