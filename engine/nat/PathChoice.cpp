/*
 * Turns what is known of both ends into one numbered decision. The facts are first reduced to
 * flags, then tested in a fixed order: unknown buddy, ourselves open, ourselves behind a cone NAT,
 * and the rest. Each block returns in every case, so a later rule may rely on the earlier ones
 * having failed.
 */
#include "engine/nat/PathChoice.h"

#include <strings.h>

// A code shorter than three characters matches nothing, and text after the third is ignored:
// "0021" counts as "002".
bool SameNatCode(const std::string& code, const char* expected) {
    return code.size() >= 3 && strncasecmp(code.c_str(), expected, 3) == 0;
}

namespace {

bool AnyOf(const std::string& code, std::initializer_list<const char*> codes) {
    for (const char* c : codes)
        if (SameNatCode(code, c)) return true;
    return false;
}

CPathDecision Connect(int rule, CPathPeer peer, CPathOwn own, bool trigger = false) {
    return CPathDecision{rule, 0, peer, own, trigger};
}

CPathDecision Refuse(int rule, int reason) {
    return CPathDecision{rule, reason, CPathPeer::kNone, CPathOwn::kNone};
}

}  // namespace

CPathDecision DecidePath(const CPathFacts& f, const std::function<bool()>& helloProbe) {
    using P = CPathPeer;
    using O = CPathOwn;
    // The check for empty keeps two unknown addresses from passing as equal.
    const bool selfOpen = SameNatCode(f.ownCode, "001") ||
                          (!f.ownPublicSip.empty() && f.ownPublicSip == f.ownLocalSip);
    const bool buddyOpen =
        SameNatCode(f.buddyCode, "001") || (!f.buddyExa.empty() && f.buddyExa == f.givenHost);
    const bool selfCone = AnyOf(f.ownCode, {"002", "003", "004"});
    const bool selfSym = AnyOf(f.ownCode, {"005", "006"});
    const bool buddyFull = SameNatCode(f.buddyCode, "002");
    const bool buddyRestr = AnyOf(f.buddyCode, {"003", "004"});
    const bool buddySym = AnyOf(f.buddyCode, {"005", "006"});
    // -1 means not yet run, then 0 or 1 holds the answer for later calls. A missing probe function
    // counts as a failed probe.
    int probed = -1;
    auto probe = [&] {
        if (probed < 0) probed = helloProbe && helloProbe() ? 1 : 0;
        return probed == 1;
    };

    if (SameNatCode(f.buddyCode, "000")) {
        if (selfOpen) return Connect(1, P::kGiven, O::kLocal);
        if (buddyOpen) return Connect(2, P::kGiven, O::kPublic);
        return Connect(3, P::kGiven, O::kLocal);
    }
    if (selfOpen) {
        if (buddyOpen) return Connect(4, P::kGiven, O::kLocal);
        if (buddyFull) return Connect(5, P::kBuddyPublic, O::kLocal);
        if (buddyRestr) return Connect(6, P::kBuddyPublic, O::kLocal, true);
        if (buddySym) return Refuse(7, -1);
        return Refuse(8, -2);
    }
    // Rule 9 comes before the probe, so an open buddy costs no HELLO. A successful probe wins over
    // the buddy's code, even a symmetric one.
    if (selfCone) {
        if (buddyOpen) return Connect(9, P::kGiven, O::kPublic);
        if (probe()) return Connect(10, P::kGiven, O::kLocal);
        if (buddyFull) return Connect(11, P::kBuddyPublic, O::kPublic);
        if (buddyRestr) return Connect(12, P::kBuddyPublic, O::kPublic, true);
        if (buddySym) return Refuse(13, -1);
        return Refuse(14, -2);
    }
    // Reached with our own code symmetric, unknown or any other; only the probe can still open the
    // call.
    if (probe()) return Connect(15, P::kGiven, O::kLocal);
    if (selfSym) return Refuse(16, -3);
    return Refuse(17, -4);
}
