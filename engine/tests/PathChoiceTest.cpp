// The buddy call's path choice: every rule as one row of inputs and the
// peer, own addresses, result and trigger it gives.
#include <gtest/gtest.h>

#include "engine/nat/PathChoice.h"

namespace {

using P = CPathPeer;
using O = CPathOwn;

// Own local 10.0.0.5, own public 203.0.113.7 unless the row says "open"
// (public = local); the buddy was dialled at 10.0.0.9.
struct Row {
    // Number that DecidePath must report in d.rule. A rule with two or three rows is reached from
    // different code pairs or addresses, so the same number may repeat.
    int rule;
    const char* own;
    const char* buddy;
    bool selfOpenByAddress;  // own public address equals the local one
    // Left empty in the rows whose buddy code is 000 and has no public address to offer; rule 2
    // shows that 000 can still come with one.
    const char* buddyExa;    // "given" stands for the dialled address
    bool probeAnswers;
    // Zero goes with a chosen peer. In the rows below a negative result comes with kNone for both
    // the peer and the own addresses, and with no trigger.
    int result;
    P peer;
    O own_;
    bool trigger;
    int probes;  // times the probe ran
};

// Rows follow the rule numbers. Own 003 against buddy 002 shows how the probe decides: an answer
// gives rule 10, the dialled address with local addresses. The neighbouring pair 002 and 002
// without an answer gives rule 11, public addresses on both sides.
const Row kRows[] = {
    {1, "001", "000", false, "", false, 0, P::kGiven, O::kLocal, false, 0},
    {1, "004", "000", true, "", false, 0, P::kGiven, O::kLocal, false, 0},
    {2, "003", "000", false, "given", false, 0, P::kGiven, O::kPublic, false, 0},
    {3, "005", "000", false, "", false, 0, P::kGiven, O::kLocal, false, 0},
    {4, "001", "001", false, "198.51.100.9", false, 0, P::kGiven, O::kLocal, false, 0},
    {4, "001", "004", false, "given", false, 0, P::kGiven, O::kLocal, false, 0},
    {5, "001", "002", false, "198.51.100.9", false, 0, P::kBuddyPublic, O::kLocal, false, 0},
    {6, "001", "003", false, "198.51.100.9", false, 0, P::kBuddyPublic, O::kLocal, true, 0},
    {6, "001", "004", false, "198.51.100.9", false, 0, P::kBuddyPublic, O::kLocal, true, 0},
    {7, "001", "005", false, "198.51.100.9", false, -1, P::kNone, O::kNone, false, 0},
    {7, "001", "006", false, "198.51.100.9", false, -1, P::kNone, O::kNone, false, 0},
    {8, "001", "007", false, "198.51.100.9", false, -2, P::kNone, O::kNone, false, 0},
    {8, "001", "008", false, "198.51.100.9", false, -2, P::kNone, O::kNone, false, 0},
    {9, "002", "001", false, "198.51.100.9", false, 0, P::kGiven, O::kPublic, false, 0},
    {10, "003", "002", false, "198.51.100.9", true, 0, P::kGiven, O::kLocal, false, 1},
    {11, "002", "002", false, "198.51.100.9", false, 0, P::kBuddyPublic, O::kPublic, false, 1},
    {12, "003", "004", false, "198.51.100.9", false, 0, P::kBuddyPublic, O::kPublic, true, 1},
    {12, "004", "003", false, "198.51.100.9", false, 0, P::kBuddyPublic, O::kPublic, true, 1},
    {13, "004", "005", false, "198.51.100.9", false, -1, P::kNone, O::kNone, false, 1},
    {14, "002", "007", false, "198.51.100.9", false, -2, P::kNone, O::kNone, false, 1},
    {15, "005", "003", false, "198.51.100.9", true, 0, P::kGiven, O::kLocal, false, 1},
    {15, "008", "002", false, "198.51.100.9", true, 0, P::kGiven, O::kLocal, false, 1},
    {16, "005", "002", false, "198.51.100.9", false, -3, P::kNone, O::kNone, false, 1},
    {16, "006", "001", false, "198.51.100.9", false, -3, P::kNone, O::kNone, false, 1},
    {17, "007", "002", false, "198.51.100.9", false, -4, P::kNone, O::kNone, false, 1},
    {17, "008", "004", false, "198.51.100.9", false, -4, P::kNone, O::kNone, false, 1},
    {17, "009", "001", false, "198.51.100.9", false, -4, P::kNone, O::kNone, false, 1},
};

TEST(PathChoice, EveryRuleGivesItsPeerOwnAddressesResultAndTrigger) {
    // The checks inside are EXPECT, not ASSERT, so one failing row doesn't hide the rows after it.
    for (const Row& row : kRows) {
        CPathFacts f;
        f.ownCode = row.own;
        f.buddyCode = row.buddy;
        f.ownLocalSip = "10.0.0.5";
        // Equal addresses alone make the caller count as open: the second row has own code 004 and
        // still expects rule 1.
        f.ownPublicSip = row.selfOpenByAddress ? "10.0.0.5" : "203.0.113.7";
        f.givenHost = "10.0.0.9";
        // The std::string wrapper compares the characters; two plain char pointers would compare
        // by address.
        f.buddyExa = std::string(row.buddyExa) == "given" ? f.givenHost : row.buddyExa;
        // Counted afresh for each row, since the lambda below holds it by reference.
        int probes = 0;
        const CPathDecision d = DecidePath(f, [&] {
            ++probes;
            return row.probeAnswers;
        });
        // One test covers the whole table, so a failure must name its row by itself.
        const std::string what =
            "rule " + std::to_string(row.rule) + " own " + row.own + " buddy " + row.buddy;
        EXPECT_EQ(d.rule, row.rule) << what;
        EXPECT_EQ(d.result, row.result) << what;
        EXPECT_EQ(d.peer, row.peer) << what;
        EXPECT_EQ(d.own, row.own_) << what;
        EXPECT_EQ(d.trigger, row.trigger) << what;
        EXPECT_EQ(probes, row.probes)
            << what << ": the probe runs only where a rule needs it, once";
    }
}

TEST(PathChoice, CodesCompareByTheirFirstThreeCharactersCaseAside) {
    EXPECT_TRUE(SameNatCode("004", "004"));
    EXPECT_TRUE(SameNatCode("004xyz", "004"));
    // Short codes are not padded: "04" does not become "004", and an empty code does not equal
    // "000".
    EXPECT_FALSE(SameNatCode("04", "004"));
    EXPECT_FALSE(SameNatCode("", "000"));
    CPathFacts f;
    f.ownCode = "001";
    f.buddyCode = "003-extra";
    f.ownLocalSip = "10.0.0.5";
    f.ownPublicSip = "10.0.0.5";
    f.givenHost = "10.0.0.9";
    f.buddyExa = "198.51.100.9";
    // Only the first three characters of "003-extra" count, so this is the 001 and 003 row of the
    // table. Rule 6 needs no probe, hence the null one.
    EXPECT_EQ(DecidePath(f, nullptr).rule, 6);
    // No probe at hand counts as a probe that failed.
    f.ownCode = "005";
    // The own addresses must differ again, or the caller would count as open by address and never
    // reach the rules that probe. With 005 against 003 an answer would give rule 15; without a
    // probe the result is -3.
    f.ownPublicSip = "203.0.113.7";
    EXPECT_EQ(DecidePath(f, nullptr).result, -3);
}

}  // namespace
