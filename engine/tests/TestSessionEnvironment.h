#pragma once
// What a test that runs real SIP sessions puts in place of NAT discovery and
// the media factory: fixed NAT answers, the given media factory (none: calls
// without voice) and the UDP transport. Whatever the process had before
// comes back when the object goes, also when an assertion ends a test early,
// so no later test meets a pointer to a fixture that is gone.
#include "engine/sip/SessionEnvironment.h"
#include "platform/profile/ProfileStore.h"
#include "testkit/FixedNat.h"

class CTestSessionEnvironment {
public:
    explicit CTestSessionEnvironment(CMediaFactory* media = nullptr)
        : m_saved(SessionEnvironment()) {
        SessionEnvironment().nat = &nat;
        SessionEnvironment().media = media;
        app_profile::WriteText("OPTION", "FarlineTransport", "UDP");
    }
    ~CTestSessionEnvironment() {
        app_profile::WriteText("OPTION", "FarlineTransport", "UDP");
        SessionEnvironment() = m_saved;
    }
    CTestSessionEnvironment(const CTestSessionEnvironment&) = delete;
    CTestSessionEnvironment& operator=(const CTestSessionEnvironment&) = delete;

    CFixedNat nat;

private:
    CSessionEnvironment m_saved;
};
