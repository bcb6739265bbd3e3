// The Farline shared library. Its exported interface is Farline.h.
#include <Farline.h>
