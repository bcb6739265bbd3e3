// The Brisca shared library. Its exported interface is Brisca.h.
#include <Brisca.h>
