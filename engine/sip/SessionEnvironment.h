#pragma once
#include "engine/sip/MediaLink.h"
#include "nataccess/NatAccess.h"

// What every new SIP session is given: the NAT discovery calls and the
// media sessions of its calls. The library's defaults use gUlmo and the RTP
// media session; a test harness may put its own in place before it starts
// sessions.
struct CSessionEnvironment {
    CNatAccess* nat = nullptr;
    CMediaFactory* media = nullptr;
};

CSessionEnvironment& SessionEnvironment();
