// The SIP thread's start-up towards the relay server.
#include <gtest/gtest.h>

#include "FixedNat.h"
#include "lookup/LookupResult.h"
#include "platform/RecordingTarget.h"
#include "platform/Socket.h"
#include "platform/profile/ProfileStore.h"
#include "sip/SIPSession.h"

namespace {

// Own NAT types 2 and 3 register at the relay server at once; others not.
TEST(SIPSessionStart, RelayRegistrationForRestrictedCones) {
    app_profile::WriteText("OPTION", "FarlineTransport", "UDP");
    const int relay = CreateUdpSocket();
    ASSERT_TRUE(BindSocket(relay, "127.0.0.1", 0));
    CLookupResult lookup;
    lookup.relayServer = "127.0.0.1:" + std::to_string(BoundPort(relay));
    for (int natType : {0, 1, 2, 3, 4}) {
        CFixedNat nat;
        nat.natType = natType;
        nat.mapPublic = true;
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
            const bool got = WaitReadable(relay, 300) == 1 && recv(relay, buffer, sizeof buffer - 1, 0) > 0;
            EXPECT_EQ(got, natType == 2 || natType == 3) << natType;
            if (got) {
                const std::string text = buffer;
                EXPECT_EQ(text.rfind("QMTSIP 1.0: REGISTER\nTRANSACTIONID: ", 0), 0u) << text;
                EXPECT_NE(text.find("\nUID: 100000000001\nEXA: 198.51.100.5\nEXP: 41000\n"), std::string::npos)
                    << text;
                EXPECT_EQ(text.size(), 100u) << text;
            }
            session.RequestStop();
            ASSERT_TRUE(owner.WaitFor(WM_SIP_THREAD_STOPPED, 3000));
            session.Stop(1000);
        }
    }
    CloseSocket(relay);
}

}  // namespace
