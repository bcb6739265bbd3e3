// File transfer is not offered in this version; the calls stay so the
// program can make them.
#include "language/include/Language.h"

unsigned SendFile(CWnd*, char*, char*, int) { return 0; }
unsigned RecvFile(CWnd*, int) { return 0; }
void StopRecvFile() {}
