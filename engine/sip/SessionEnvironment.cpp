/*
 * Builds the shared, replaceable session defaults on first call; media stays null without
 * BRISCA_WITH_MEDIA.
 */
#include "engine/sip/SessionEnvironment.h"

#include "natdiscovery/access/UlmoNatAccess.h"

#ifdef BRISCA_WITH_MEDIA
#include "engine/sip/RTPMediaLink.h"
#endif

CSessionEnvironment& SessionEnvironment() {
    static CSessionEnvironment env = [] {
        CSessionEnvironment e;
        e.nat = &UlmoNatAccess();
#ifdef BRISCA_WITH_MEDIA
        // Static, so the pointer kept in e.media outlives this lambda.
        static CRTPMediaFactory media(UlmoNatAccess());
        e.media = &media;
#endif
        return e;
    }();
    return env;
}
