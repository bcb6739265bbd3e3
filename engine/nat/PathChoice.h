#pragma once
#include <functional>
#include <string>

// The address choice of a buddy call: which of the buddy's addresses the
// INVITE goes to and which of our own addresses it offers, or the reason
// the call cannot be opened. Pure: the HELLO probe is handed in.
struct CPathFacts {
    std::string ownCode;    // "001".."009"
    std::string buddyCode;  // "000" when the lobby did not answer
    std::string ownPublicSip;
    std::string ownLocalSip;
    std::string buddyExa;   // the buddy's public SIP address from the lobby
    std::string givenHost;  // the buddy's address the call was dialled to
};

enum class CPathPeer { kNone, kGiven, kBuddyPublic };
enum class CPathOwn { kNone, kLocal, kPublic };

struct CPathDecision {
    int rule = 0;  // 1..17, the first rule that matched
    int result =
        0;  // 0, or -1 buddy symmetric, -2 buddy firewalled, -3 we symmetric, -4 we firewalled
    CPathPeer peer = CPathPeer::kNone;
    CPathOwn own = CPathOwn::kNone;
    bool trigger = false;  // an RPRTRIGGER must open the buddy's NAT
};

// Runs the rules in order; the probe runs at most once, and only when a
// rule that needs it is reached.
CPathDecision DecidePath(const CPathFacts& facts, const std::function<bool()>& helloProbe);

// NAT codes are compared by their first three characters, case aside.
bool SameNatCode(const std::string& code, const char* expected);
