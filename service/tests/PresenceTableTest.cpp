// Presence with a fake clock: keep-alive silence, sign-in elsewhere.
#include <gtest/gtest.h>

#include "service/PresenceTable.h"

namespace {

using service::PresenceTable;
using service::PresenceView;

// Counted in the fake clock's own unit. The tables below get three of these as their timeout.
constexpr int64_t kInterval = 120000;

// The table reads now through a lambda that captures the clock by reference, so adding to now ages
// sessions without sleeping. The clock must outlive the table and is therefore declared first.
struct FakeClock {
    int64_t now = 1000;
};

TEST(ServicePresenceTableTest, ShownOfflineAfterThreeMissedKeepAliveIntervals) {
    FakeClock clock;
    PresenceTable table(3 * kInterval, [&] { return clock.now; });
    PresenceView v;
    v.sts = 1;
    v.localIp = "10.0.0.7";
    std::string aid = table.SignIn("810000000001", v);
    clock.now += 2 * kInterval;
    std::string next;
    ASSERT_EQ(table.Use("810000000001", aid, &next), PresenceTable::Check::Ok);  // a keep-alive
    aid = next;
    // Silence counts from the last accepted Use, not from sign-in: signed in at 1000, used at
    // 241000, so 601000 is still live and 601001 is not.
    clock.now += 3 * kInterval;  // exactly three intervals of silence: still there
    EXPECT_EQ(table.View("810000000001").sts, 1);
    EXPECT_EQ(table.OnlineCount(), 1u);
    clock.now += 1;
    EXPECT_EQ(table.View("810000000001").sts, 0);
    EXPECT_EQ(table.View("810000000001").localIp, "");
    // An offline view has an empty localIp, so an empty address must not pass as a match for it.
    EXPECT_FALSE(table.IsLiveFrom("810000000001", ""));
    EXPECT_EQ(table.OnlineCount(), 0u);
    // The late keep-alive is refused, and stays refused.
    EXPECT_EQ(table.Use("810000000001", aid, &next), PresenceTable::Check::TimedOut);
    EXPECT_EQ(table.Use("810000000001", aid, &next), PresenceTable::Check::TimedOut);
    // A fresh sign-in brings the user back.
    aid = table.SignIn("810000000001", v);
    EXPECT_EQ(table.Use("810000000001", aid, &next), PresenceTable::Check::Ok);
}

TEST(ServicePresenceTableTest, AccessIdWindowAndReplacedSessions) {
    FakeClock clock;
    PresenceTable table(3 * kInterval, [&] { return clock.now; });
    const std::string first = table.SignIn("810000000001", PresenceView{});
    std::string aid = first, next;
    // Each accepted Use hands out a new id. With kAidWindow - 1 of them after first, first is the
    // oldest id still accepted; using it once more issues another id and pushes it out, so the
    // same call then gives Stale.
    for (size_t i = 0; i < PresenceTable::kAidWindow - 1; ++i) {
        ASSERT_EQ(table.Use("810000000001", aid, &next), PresenceTable::Check::Ok);
        aid = next;
    }
    EXPECT_EQ(table.Use("810000000001", first, &next), PresenceTable::Check::Ok)
        << "still inside the window";
    EXPECT_EQ(table.Use("810000000001", first, &next), PresenceTable::Check::Stale);
    EXPECT_EQ(table.Use("810000000001", "", &next), PresenceTable::Check::NoAid);
    EXPECT_EQ(table.Use("810000000002", aid, &next), PresenceTable::Check::NotSignedIn);
    // The id returned here is not kept. The next call uses the id of the session just displaced
    // and expects Replaced, not Stale.
    table.SignIn("810000000001", PresenceView{});
    EXPECT_EQ(table.Use("810000000001", aid, &next), PresenceTable::Check::Replaced);
}

}  // namespace
