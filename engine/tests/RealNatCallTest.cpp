// Two engines through the Brisca library as the program links it, with the
// real NAT discovery (stund and a lookup server on a private loopback) and
// real RTP media sessions on silent audio devices: the SIP socket's STUN
// mapping reaches the NAT report, and voice flows both ways.
#include <Ulmo.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Thread.h"
#include "platform/profile/ProfileStore.h"
#include "testkit/EngineDriver.h"
#include "testkit/PrivateNetwork.h"

namespace {

TEST(RealNatCall, MappedSipSocketAndVoiceBothWays) {
    setenv("TOVIRA_AUDIO", "null", 1);
    app_profile::WriteText("OPTION", "FarlineTransport", "UDP");
    CProfileStore::CurrentUser().Remove(app_profile::SectionPath("OPTION"), "LookupServer");
    ASSERT_TRUE(testnet::Run("ip addr replace 10.1.2.3/32 dev lo"));
    testnet::CHttpServer lookup(8780);
    ASSERT_TRUE(lookup.Ready());
    lookup.Serve("<RPR>relay.test:7000</RPR><STUN><NUM>1</NUM><STUN1>127.0.0.1</STUN1></STUN>");
    testnet::CStunServer stund(testnet::StunKind::Stund);
    ASSERT_TRUE(stund.Ready());
    ASSERT_TRUE(gUlmo.Start(nullptr));
    NATTYPE type = NAT_UNKNOWN;
    ASSERT_TRUE(gUlmo.NatQueryNATType(type, nullptr, 30000)) << gUlmo.NatGetLastError();
    {
        CEngineDriver a, b;
        ASSERT_TRUE(a.Start("100000000001", 5080));
        EXPECT_EQ(m_natbuddy.MyNATCode(), "001");
        EXPECT_EQ(m_natbuddy.MyEXA(), "10.1.2.3") << "the SIP socket's mapping";
        EXPECT_EQ(m_natbuddy.MyEXP(), 5080);
        ASSERT_TRUE(b.Start("200000000002", 5090));

        ASSERT_EQ(a.fsm.Dial("", "200000000002", "100000000001", "10.1.2.3", 5090, "", 0,
                             "10.1.2.3", "10.1.2.3"),
                  1);
        ASSERT_TRUE(b.PumpUntil(WM_SIP_INCOMING_CALL, 15000));
        b.fsm.AnswerSIPInvite();
        ASSERT_TRUE(a.PumpUntil(WM_SIP_CALL_CONNECTED, 15000));
        ASSERT_TRUE(b.PumpUntil(WM_SIP_CALL_CONNECTED, 15000));
        a.PumpFor(1500);
        double rateA = 0, rateB = 0;
        a.fsm.GetRate(&rateA);
        b.fsm.GetRate(&rateB);
        EXPECT_GT(rateA, 20.0) << "the caller hears the callee";
        EXPECT_GT(rateB, 20.0) << "the callee hears the caller";
        a.fsm.HangUp();
        ASSERT_TRUE(b.PumpUntil(WM_SIP_CALL_ENDED, 5000));
        ASSERT_TRUE(a.PumpUntil(WM_SIP_CALL_ENDED, 5000));
    }
    EXPECT_TRUE(gUlmo.Stop(5000));
}

}  // namespace
