// The SIP thread's start-up towards the relay server.
#include <gtest/gtest.h>

#include "engine/lookup/LookupResult.h"
#include "engine/sip/SIPSession.h"
#include "platform/RecordingTarget.h"
#include "platform/Socket.h"
#include "platform/Tick.h"
#include "platform/profile/ProfileStore.h"
#include "testkit/FixedNat.h"

namespace {

// Own NAT types 2 and 3 register at the relay server at once; others not.
TEST(SIPSessionStart, RelayRegistrationForRestrictedCones) {
    // The transport setting is written before the session exists, so it is already in place when
    // Start runs.
    app_profile::WriteText("OPTION", "FarlineTransport", "UDP");
    // An ordinary UDP socket plays the relay. Binding to port 0 lets the system pick a free port,
    // and BoundPort reads it back to build the address that the lookup result hands to the
    // session.
    const int relay = CreateUdpSocket();
    ASSERT_TRUE(BindSocket(relay, "127.0.0.1", 0));
    CLookupResult lookup;
    lookup.relayServer = "127.0.0.1:" + std::to_string(BoundPort(relay));
    for (int natType : {0, 1, 2, 3, 4}) {
        CFixedNat nat;
        nat.natType = natType;
        nat.mapPublic = true;
        // The owner is declared outside the inner block, so the session, which holds a pointer to
        // it, is destroyed first.
        CRecordingTarget owner;
        {
            CSIPSession session(&owner, &lookup, nat, nullptr);
            CSessionUser user;
            user.userId = "100000000001";
            user.sipPort = 0;
            session.SetUser(user);
            ASSERT_EQ(session.Start(), 0);
            ASSERT_TRUE(owner.WaitFor(WM_SIP_SESSION_READY, 5000));
            char buffer[600] = {};
            // The 300 ms wait has to come first. For types 0, 1 and 4 nothing is expected, and
            // recv on an empty blocking socket would hang. Reading one byte less than the buffer
            // leaves a terminating zero for the conversion to a string.
            const bool got =
                WaitReadable(relay, 300) == 1 && recv(relay, buffer, sizeof buffer - 1, 0) > 0;
            EXPECT_EQ(got, natType == 2 || natType == 3) << natType;
            if (got) {
                const std::string text = buffer;
                EXPECT_EQ(text.rfind("QMTSIP 1.0: REGISTER\nTRANSACTIONID: ", 0), 0u) << text;
                EXPECT_NE(text.find("\nUID: 100000000001\nEXA: 198.51.100.5\nEXP: 41000\n"),
                          std::string::npos)
                    << text;
                // The two checked pieces take 36 and 48 characters, which leaves 16 for the
                // transaction ID and anything after the EXP line.
                EXPECT_EQ(text.size(), 100u) << text;
            }
            session.RequestStop();
            ASSERT_TRUE(owner.WaitFor(WM_SIP_THREAD_STOPPED, 3000));
            session.Stop(1000);
        }
    }
    CloseSocket(relay);
}

// REGISTER goes out at start and then once per refresh interval, no more
// often and no less (here 400 ms in place of 30 s).
TEST(RelayRegistration, RefreshedOncePerIntervalForRestrictedCones) {
    app_profile::WriteText("OPTION", "FarlineTransport", "UDP");
    const int relay = CreateUdpSocket();
    ASSERT_TRUE(BindSocket(relay, "127.0.0.1", 0));
    CLookupResult lookup;
    lookup.relayServer = "127.0.0.1:" + std::to_string(BoundPort(relay));
    CFixedNat nat;
    nat.natType = 2;
    nat.mapPublic = true;
    CRecordingTarget owner;
    {
        CSIPSession session(&owner, &lookup, nat, nullptr);
        CSessionUser user;
        user.userId = "810000000001";
        user.sipPort = 0;
        session.SetUser(user);
        // Set before Start, so the thread has the short interval from its first registration on.
        session.SetRelayRefreshMs(400);
        ASSERT_EQ(session.Start(), 0);
        std::vector<uint32_t> at;
        const uint32_t start = GetTickCount();
        while (TickElapsed(start, GetTickCount()) < 2100) {
            char buffer[600] = {};
            // The short wait returns control to the loop, so the 2100 ms limit is checked again
            // even when nothing arrives.
            if (WaitReadable(relay, 50) == 1 && recv(relay, buffer, sizeof buffer - 1, 0) > 0) {
                EXPECT_EQ(std::string(buffer).rfind("QMTSIP 1.0: REGISTER\n", 0), 0u) << buffer;
                at.push_back(GetTickCount());
            }
        }
        session.RequestStop();
        ASSERT_TRUE(owner.WaitFor(WM_SIP_THREAD_STOPPED, 3000));
        session.Stop(1000);
        // At 0 and after each 400 ms: 0, ~400, ~800, ~1200, ~1600, ~2000.
        ASSERT_GE(at.size(), 5u);
        // A seventh registration would be due at about 2400 ms, after the loop has ended. The
        // lower limit of five leaves room for one that comes late.
        ASSERT_LE(at.size(), 6u);
        for (size_t i = 1; i < at.size(); ++i) {
            const uint32_t gap = TickElapsed(at[i - 1], at[i]);
            // The stamps are taken on receipt, not on sending. A registration read late shortens
            // the gap that follows it, hence the 10 ms allowed below the interval.
            EXPECT_GE(gap, 390u) << i;
            EXPECT_LE(gap, 600u) << i;
        }
    }
    CloseSocket(relay);
}

}  // namespace
