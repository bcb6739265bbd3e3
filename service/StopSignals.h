#pragma once
#include <signal.h>

namespace service {

// Blocks SIGINT and SIGTERM in the calling thread (call before any other
// thread starts, so every thread inherits the mask) and ignores SIGPIPE;
// returns the set for sigwait. The servers' threads never take the stop.
sigset_t BlockStopSignals();

}  // namespace service
