// gUlmo through the shared library's exported interface only: the answers
// before start, and a whole start (lookup, local IP, detection) and stop on
// a private loopback with stund and an HTTP lookup server.
#include <Ulmo.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/Tick.h"
#include "testkit/PrivateNetwork.h"

TEST(UlmoExport, AnswersBeforeStart) {
    std::string ip = "x";
    EXPECT_EQ(gUlmo.GetMyLocalIP(ip), 1);
    EXPECT_TRUE(ip.empty());
    char buf[100];
    EXPECT_FALSE(gUlmo.ResetServerPostion(SERVER_STUN));
    EXPECT_FALSE(gUlmo.GetNextServer(buf));
    int slot = -1;
    EXPECT_FALSE(gUlmo.NatRegister(3, slot));
    EXPECT_EQ(gUlmo.NatGetLastError(), NATERR_NOT_INITIALIZED);
    NATTYPE type = NAT_UNKNOWN;
    EXPECT_FALSE(gUlmo.NatQueryNATType(type, nullptr, 0));
    EXPECT_EQ(gUlmo.NatGetLastError(), NATERR_FAILED);
    EXPECT_TRUE(gUlmo.Stop(5000)) << "stopping what never started";
}

TEST(UlmoExport, StartFindsTheTypeAndStops) {
    ASSERT_TRUE(testnet::Run("ip addr replace 10.1.2.3/32 dev lo"));
    // The built-in lookup URL points at 127.0.0.1:8780.
    testnet::CHttpServer lookup(8780);
    ASSERT_TRUE(lookup.Ready());
    lookup.Serve("<RPR>relay.test:7000</RPR><STUN><NUM>1</NUM><STUN1>127.0.0.1</STUN1></STUN>");
    testnet::CStunServer stund(testnet::StunKind::Stund);
    ASSERT_TRUE(stund.Ready());

    ASSERT_TRUE(gUlmo.Start(nullptr));
    NATTYPE type = NAT_UNKNOWN;
    char mapped[100] = {};
    ASSERT_TRUE(gUlmo.NatQueryNATType(type, mapped, 30000)) << gUlmo.NatGetLastError();
    EXPECT_EQ(type, NAT_OPEN);
    EXPECT_STREQ(mapped, "10.1.2.3");
    std::string ip;
    EXPECT_EQ(gUlmo.GetMyLocalIP(ip), 0);
    EXPECT_EQ(ip, "10.1.2.3");
    char buf[100];
    ASSERT_TRUE(gUlmo.ResetServerPostion(SERVER_RPR));
    ASSERT_TRUE(gUlmo.GetNextServer(buf));
    EXPECT_STREQ(buf, "relay.test:7000");
    EXPECT_FALSE(gUlmo.GetNextServer(buf));
    EXPECT_TRUE(gUlmo.NatIsASTUNServer("127.0.0.1"));

    const uint32_t start = GetTickCount();
    EXPECT_TRUE(gUlmo.Stop(5000));
    EXPECT_LT(TickElapsed(start, GetTickCount()), 5000u);
}
