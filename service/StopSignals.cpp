/*
 * Sets up the process's signal handling for a stop collected by sigwait.
 */
#include "service/StopSignals.h"

#include <pthread.h>

namespace service {

sigset_t BlockStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a closed connection now fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    return stopSignals;
}

}  // namespace service
