// The Brisca shared library. Its exported interface is Brisca.h; the
// facade, the SIP stack and the lookup client are linked in from the core.
#include <Brisca.h>
