// The main window's rules for what a typed target calls, the SIP port of a
// run, and the words for a call's end.
#include <gtest/gtest.h>

#include <set>

#include "app/callcontrol/CallControl.h"
#include "app/callcontrol/CallTarget.h"
#include "app/callcontrol/SipPort.h"

namespace {

// Each row gives the typed text and the four fields Parse must fill. Buddy rows carry a number and
// no address, while telephone and SIP rows carry an address and no number.
TEST(CallTarget, ReadsEveryKindOfTarget) {
    struct {
        const char* text;
        CCallTarget::Kind kind;
        const char* number;
        const char* address;
        const char* display;
    } cases[] = {
        {"T#810000000002", CCallTarget::Buddy, "810000000002", "", ""},
        {"t#8100-0000-0002", CCallTarget::Buddy, "810000000002", "",
         ""},                                                    // dashes dropped, any case
        {"T#0123", CCallTarget::Buddy, "000000000123", "", ""},  // widened after the 0
        {"T#0-12-3", CCallTarget::Buddy, "000000000123", "", ""},
        {"T#01234567890", CCallTarget::Buddy, "001234567890", "", ""},
        {"T#012345678901", CCallTarget::Buddy, "012345678901", "", ""},  // 12 already
        {"T#123", CCallTarget::Buddy, "123", "", ""},                    // no leading 0: as typed
        {"T#", CCallTarget::Empty, "", "", ""},
        {"T#--", CCallTarget::Empty, "", "", ""},
        {"+81312345678", CCallTarget::Telephone, "", "+81312345678", ""},
        {"+81312345678;nickname=Office", CCallTarget::Telephone, "", "+81312345678", "Office"},
        {"+81312345678@gw.example;nickname=Office", CCallTarget::Telephone, "", "+81312345678",
         "Office"},
        {"+@x", CCallTarget::Telephone, "", "+", ""},
        {"bob@192.0.2.7:5070", CCallTarget::SipAddress, "", "bob@192.0.2.7:5070", "bob"},
        {"bob@192.0.2.7;nickname=Bob Smith", CCallTarget::SipAddress, "", "bob@192.0.2.7",
         "Bob Smith"},
        {"192.0.2.7", CCallTarget::SipAddress, "", "192.0.2.7", "192.0.2.7"},
        {"@192.0.2.7", CCallTarget::SipAddress, "", "@192.0.2.7",
         "@192.0.2.7"},  // "@" first: the whole
        {"", CCallTarget::Empty, "", "", ""},
    };
    for (const auto& c : cases) {
        const CCallTarget t = CCallTarget::Parse(c.text);
        // The typed text is streamed into each check because the rows share one loop, and a
        // failure would otherwise not show which row it came from.
        EXPECT_EQ(t.kind, c.kind) << c.text;
        EXPECT_EQ(t.number, c.number) << c.text;
        EXPECT_EQ(t.address, c.address) << c.text;
        EXPECT_EQ(t.display, c.display) << c.text;
    }
}

TEST(SipPort, IsEvenWithinTheRangeAndChangesWithTheStart) {
    std::set<int> seen;
    // The multiplier spreads the seeds out; the largest, 1999 * 7919 = 15830081, still fits in 32
    // bits. Seed 0 is included, which Choose replaces with 1.
    for (uint32_t seed = 0; seed < 2000; ++seed) {
        const int p = sipport::Choose(seed * 7919u);
        ASSERT_EQ(p % 2, 0) << p;
        ASSERT_GE(p, sipport::kLowest);
        ASSERT_LE(p, sipport::kHighest);
        seen.insert(p);
    }
    // There are 501 even ports, so 2000 draws must reach about four fifths of them; the margin
    // allows for seeds that land on the same port.
    EXPECT_GT(seen.size(), 400u) << "spread over the range";
    // A taken port moves to the next even free one, wrapping in the range.
    const int drawn = sipport::Choose(42);
    // Seed 42 makes the generator's first value 48271 * 42 = 2027382, so drawn is 30000 + 382 =
    // 30382 and the next port tried is 30384.
    EXPECT_EQ(sipport::Choose(42, [&](int p) { return p != drawn; }),
              drawn == 31000 ? 30000 : drawn + 2);
    // With 30000 as the sole free port, the search has to climb from 30382 to 31000 and wrap,
    // which shows that it covers the range beyond its starting point.
    EXPECT_EQ(sipport::Choose(42, [](int p) { return p == 30000; }), 30000);
    EXPECT_EQ(sipport::Choose(42, [](int) { return false; }), drawn) << "all taken: the drawn one";
}

// Zero reads as a plain hang-up, positive codes keep their number in brackets, and the negative
// codes tested give a whole sentence without a number.
TEST(CallControl, NamesWhyACallEnded) {
    EXPECT_EQ(CCallControl::EndReason(0), "hung up");
    EXPECT_EQ(CCallControl::EndReason(486), "busy (486)");
    EXPECT_EQ(CCallControl::EndReason(603), "declined (603)");
    EXPECT_EQ(CCallControl::EndReason(404), "not found (404)");
    EXPECT_EQ(CCallControl::EndReason(302), "redirected (302)");
    EXPECT_EQ(CCallControl::EndReason(599), "server error (599)");
    EXPECT_EQ(CCallControl::EndReason(-1),
              "Connection failed! Your friend behind a Symmetric NAT!");
    EXPECT_EQ(CCallControl::EndReason(-4), "Connection failed! You maybe behind a firewall!");
}

}  // namespace
