// The relay server against real UDP sockets standing in for clients, and
// its rules on a clock the tests turn by hand.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <string>

#include "platform/Socket.h"
#include "service/RelayCore.h"
#include "service/RelayServer.h"
#include "service/tests/ServiceFixture.h"
#include "service/tests/UdpTestPeer.h"

namespace {

using UdpPeer = UdpTestPeer;

std::string Register(const std::string& id, const std::string& uid, int exp = 40000) {
    return "QMTSIP 1.0: REGISTER\nTRANSACTIONID: " + id + "\nUID: " + uid +
           "\nEXA: 127.0.0.1\nEXP: " + std::to_string(exp) + "\n";
}

// The sender's socket, not the EXA and EXP lines, is where the tests expect the answers to a
// trigger.
std::string Trigger(const std::string& id, const std::string& from, const std::string& to,
                    int exp = 40001) {
    return "QMTSIP 1.0: RPRTRIGGER\nTRANSACTIONID: " + id + "\nFROM: " + from + "\nTO: " + to +
           "\nEXA: 127.0.0.1\nEXP: " + std::to_string(exp) + "\n";
}

// The callee's confirmation repeats the trigger's id, FROM and number, but spells the last field
// To where Trigger writes TO. Field names are case-sensitive, so the two spellings are not
// interchangeable.
std::string PacketSent(const std::string& id, const std::string& from, const std::string& to) {
    return "QMTSIP 1.0: 220 PACKET SENT\nTRANSACTIONID: " + id + "\nFROM: " + from + "\nTo: " + to +
           "\nEXA: 127.0.0.1\nEXP: 40001\n";
}

// Searching backwards from position 0 can match only at the very start, so the rest of the text is
// not scanned.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

class RelayServerTest : public ServiceFixture {
protected:
    // The base class must start the service first. Both users then sign in, because the relay
    // answers 403 to a number that is not signed in.
    void SetUp() override {
        ServiceFixture::SetUp();
        ASSERT_EQ(Tag(SignIn(kAki, kAkiPwd), "RES"), "OK");
        ASSERT_EQ(Tag(SignIn(kBen, kBenPwd), "RES"), "OK");
    }
    // The fixture configures port 0, so the port in use is known only to the running service.
    int RelayPort() { return m_runner->RelayPort(); }
};

TEST_F(RelayServerTest, LookupAnnouncesTheRelayItRuns) {
    const std::string reply = Lookup("?MD=getsvr&UID=0&DOMAINNAME=" + m_config.serviceDomain);
    EXPECT_EQ(Tag(reply, "RPR"), "127.0.0.1:" + std::to_string(RelayPort()));
}

// Ben registers and Aki sends a trigger without registering. Ben must get its bytes unchanged, and
// his 220 must come back to the socket the trigger came from, matched by the transaction id.
TEST_F(RelayServerTest, TriggerReachesTheRegisteredCalleeAndItsConfirmationTheCaller) {
    UdpPeer ben, aki;
    ben.SendTo(RelayPort(), Register("RegisterBenAAAAA", kBen));
    EXPECT_TRUE(StartsWith(ben.Receive(), "QMTSIP 1.0: 200 REGISTERED\n"));

    const std::string trigger = Trigger("TriggerAkiAAAAAA", kAki, kBen);
    aki.SendTo(RelayPort(), trigger);
    EXPECT_TRUE(StartsWith(aki.Receive(), "QMTSIP 1.0: 100 RPRTRIGGER FORWARDED\n"));
    EXPECT_EQ(ben.Receive(), trigger);  // as received, over the binding

    const std::string confirm = PacketSent("TriggerAkiAAAAAA", kAki, kBen);
    ben.SendTo(RelayPort(), confirm);
    EXPECT_EQ(aki.Receive(), confirm);
    // Confirmed: no 410 follows, and nothing else reached either side.
    EXPECT_EQ(aki.Receive(3500), "");
    // The longer wait above outlasts the 3000 ms confirm time, so a short one is enough to show
    // that Ben's side stayed quiet.
    EXPECT_EQ(ben.Receive(100), "");
}

TEST_F(RelayServerTest, TriggerForACalleeWithoutRegistrationIsAnswered400) {
    UdpPeer aki;
    // The first callee is signed in but has not registered, the second is not signed in at all.
    // Both get the same 400, which does not tell the caller which case it was.
    for (const char* callee : {kBen, "819999999999"}) {
        aki.SendTo(RelayPort(), Trigger("TriggerNoBodyAAA", kAki, callee));
        EXPECT_TRUE(StartsWith(aki.Receive(), "QMTSIP 1.0: 400 NON-REGISTERED T-NUMBER\n"))
            << callee;
    }
}

TEST_F(RelayServerTest, UnconfirmedTriggerIsAnswered410) {
    UdpPeer ben, aki;
    ben.SendTo(RelayPort(), Register("RegisterBenAAAAA", kBen));
    // Without a registration the trigger would be answered 400 and the wait for a 410 would prove
    // nothing, so the test stops here on failure.
    ASSERT_NE(ben.Receive(), "");
    aki.SendTo(RelayPort(), Trigger("TriggerLostAAAAA", kAki, kBen));
    EXPECT_TRUE(StartsWith(aki.Receive(), "QMTSIP 1.0: 100 RPRTRIGGER FORWARDED\n"));
    // Ben stays silent on purpose of the case. The wait leaves room for the 3000 ms confirm time,
    // and the whole text is compared because a 410 carries only the transaction id.
    EXPECT_EQ(aki.Receive(6000),
              "QMTSIP 1.0: 410 PACKET NOT SENT\nTRANSACTIONID: TriggerLostAAAAA\n");
}

TEST_F(RelayServerTest, ForgedRegisterDoesNotMoveALiveBinding) {
    UdpPeer ben, forger, aki;
    ben.SendTo(RelayPort(), Register("RegisterBenAAAAA", kBen));
    ASSERT_TRUE(StartsWith(ben.Receive(), "QMTSIP 1.0: 200 REGISTERED"));
    // The number is signed in, so only the different source socket sets this message apart from a
    // renewal by Ben.
    forger.SendTo(RelayPort(), Register("RegisterForgerAA", kBen));
    // Silence passes as well, since an empty string does not start with the prefix.
    EXPECT_FALSE(StartsWith(forger.Receive(), "QMTSIP 1.0: 200"));

    const std::string trigger = Trigger("TriggerAkiAAAAAA", kAki, kBen);
    aki.SendTo(RelayPort(), trigger);
    EXPECT_EQ(ben.Receive(), trigger);
    EXPECT_EQ(forger.Receive(300), "");
    // A confirmation from the forger is not passed on either.
    aki.Receive();
    // Aki's 100 answer has just been read off, so whatever Aki receives next was not caused by the
    // trigger's forwarding. The forger uses the right transaction id, which leaves the source
    // address as the only thing wrong.
    forger.SendTo(RelayPort(), PacketSent("TriggerAkiAAAAAA", kAki, kBen));
    EXPECT_FALSE(StartsWith(aki.Receive(500), "QMTSIP 1.0: 220"));
}

TEST_F(RelayServerTest, UsersNotSignedInAreRefused) {
    UdpPeer peer;
    peer.SendTo(RelayPort(), Register("RegisterOutAAAAA", "819999999999"));
    EXPECT_TRUE(StartsWith(peer.Receive(), "QMTSIP 1.0: 403 NOT SIGNED IN\n"));
    // Aki has no registration here, so getting 403 and not 400 shows that the caller is checked
    // before the callee.
    peer.SendTo(RelayPort(), Trigger("TriggerOutAAAAAA", "819999999999", kAki));
    EXPECT_TRUE(StartsWith(peer.Receive(), "QMTSIP 1.0: 403 NOT SIGNED IN\n"));
}

TEST_F(RelayServerTest, AnythingElseIsIgnored) {
    UdpPeer peer;
    // Each entry breaks one thing, such as the version, a missing or doubled field, a control
    // byte, or the length. The last is a valid REGISTER with 3000 extra bytes behind it.
    const std::string cases[] = {
        "",
        "hello",
        "This is a packet to open RPR NAT!",
        "QMTSIP 1.0: ",
        "QMTSIP 1.1: REGISTER\nTRANSACTIONID: a\nUID: 810000000001\nEXA: "
        "127.0.0.1\nEXP: 1\n",
        "QMTSIP 1.0: REGISTER\nTRANSACTIONID: a\nUID: 810000000001\nEXA: "
        "127.0.0.1\n",  // no EXP
        "QMTSIP 1.0: REGISTER\nTRANSACTIONID: a\nUID: 81000000000x\nEXA: "
        "127.0.0.1\nEXP: 1\n",  // bad UID
        "QMTSIP 1.0: REGISTER\nTRANSACTIONID: a\nUID: 810000000001\nEXA: "
        "127.0.0.1\nEXP: 70000\n",  // bad port
        "QMTSIP 1.0: REGISTER\nTRANSACTIONID: a\nuid: 810000000001\nEXA: "
        "127.0.0.1\nEXP: 1\n",  // names are case-sensitive
        "QMTSIP 1.0: REGISTER\nTRANSACTIONID: a\nUID: 810000000001\nUID: "
        "810000000002\nEXA: h\nEXP: 1\n",
        "QMTSIP 1.0: REGISTER\nTRANSACTIONID: a\nUID: 810000000001\nEXA: "
        "127.0.0.1\nEXP: 1\n\x01\n",
        "QMTSIP 1.0: 220 PACKET SENT\nTRANSACTIONID: unknown\nFROM: "
        "810000000001\nTo: 810000000002\n",
        "QMTSIP 1.0: HELLO\nTRANSACTIONID: a\nFROM: 810000000001\nTO: "
        "810000000002\nLOA: 127.0.0.1\nLOP: 1\n",
        Register("a", kAki) + std::string(3000, 'x'),
    };
    // All messages leave from one socket, so an answer to any of them would be read below in place
    // of the one for RegisterLastAAAA.
    for (const auto& c : cases) peer.SendTo(RelayPort(), c);
    peer.SendTo(RelayPort(), Register("RegisterLastAAAA", kAki));
    // The one answer is the last, valid message's.
    EXPECT_TRUE(StartsWith(peer.Receive(),
                           "QMTSIP 1.0: 200 REGISTERED\nTRANSACTIONID: RegisterLastAAAA\n"));
    EXPECT_EQ(peer.Receive(200), "");
}

// The rules on a hand-turned clock: expiry and the confirm time.
class RelayCoreClock : public ::testing::Test {
protected:
    // In milliseconds. It moves only when a test adds to it, so limits can be hit to the exact
    // millisecond.
    int64_t m_now = 1'000'000;
    // Declared after m_now, which its clock lambda reads through this. With null as the first
    // argument the tests can use numbers that never signed in.
    service::RelayCore m_core{nullptr, service::RelayCore::Options{}, [this] { return m_now; }};
    const sockaddr_in m_ben = UdpPeer::Loopback(40000), m_aki = UdpPeer::Loopback(40001),
                      m_other = UdpPeer::Loopback(40002);

    // Reduces each datagram to its first line, in sending order. A text without a line break is
    // kept whole, since substr then runs to the end.
    std::vector<std::string> Texts(const std::vector<service::RelayCore::Datagram>& out) {
        std::vector<std::string> texts;
        for (const auto& d : out) texts.push_back(d.text.substr(0, d.text.find('\n')));
        return texts;
    }
};

// Registered at 1,000,000 and renewed at 1,060,000. At 1,149,000 the binding is 89 seconds old and
// still forwards; at 1,150,000 the full ninety have passed and Expire drops it. Without the
// renewal it would have ended at 1,090,000.
TEST_F(RelayCoreClock, RegistrationLivesNinetySecondsAfterItsLastRenewal) {
    using V = std::vector<std::string>;
    m_core.Handle(m_ben, Register("r1", "810000000002"));
    m_now += 60'000;
    m_core.Handle(m_ben, Register("r2", "810000000002"));  // renewal
    m_now += 89'000;
    m_core.Expire();
    // The forwarded trigger comes first in the list, the answer to the caller second.
    EXPECT_EQ(Texts(m_core.Handle(m_aki, Trigger("t1", "810000000001", "810000000002"))),
              (V{"QMTSIP 1.0: RPRTRIGGER", "QMTSIP 1.0: 100 RPRTRIGGER FORWARDED"}));
    m_now += 1'000;
    m_core.Expire();
    EXPECT_EQ(m_core.BindingCount(), 0u);
    EXPECT_EQ(Texts(m_core.Handle(m_aki, Trigger("t2", "810000000001", "810000000002"))),
              (V{"QMTSIP 1.0: 400 NON-REGISTERED T-NUMBER"}));
    // Once expired, another source may take the T-number.
    EXPECT_EQ(Texts(m_core.Handle(m_other, Register("r3", "810000000002"))),
              (V{"QMTSIP 1.0: 200 REGISTERED"}));
    sockaddr_in bound{};
    ASSERT_TRUE(m_core.BindingOf("810000000002", &bound));
    // The message said EXP 40000 but came from port 40002, so the binding follows the datagram's
    // source and not its text.
    EXPECT_EQ(bound.sin_port, m_other.sin_port);
}

// Caller and callee are the same address here. Only the 100 comes back, without a copy of the
// trigger, and no confirmation is awaited, so nothing falls due later.
TEST_F(RelayCoreClock, TriggerFromTheCalleesOwnBindingGetsOneAnswer) {
    m_core.Handle(m_ben, Register("r1", "810000000002"));
    EXPECT_EQ(Texts(m_core.Handle(m_ben, Trigger("t1", "810000000002", "810000000002"))),
              std::vector<std::string>{"QMTSIP 1.0: 100 RPRTRIGGER FORWARDED"});
    m_now += 10'000;
    EXPECT_TRUE(m_core.Expire().empty());
}

// t1 is sent at 1,000,000 and falls due at 1,003,000; t2 is sent a second later and falls due at
// 1,004,000. At 1,002,999 nothing is late yet, and one millisecond later only t1 is.
TEST_F(RelayCoreClock, EachTriggerIsAnswered410OnceWhenNotConfirmedInTime) {
    m_core.Handle(m_ben, Register("r1", "810000000002"));
    m_core.Handle(m_aki, Trigger("t1", "810000000001", "810000000002"));
    m_now += 1'000;
    m_core.Handle(m_aki, Trigger("t2", "810000000001", "810000000002"));
    m_now += 1'999;
    EXPECT_TRUE(m_core.Expire().empty());
    // The 1 ms left for t1 wins over the 500 passed in.
    EXPECT_EQ(m_core.NextDueInMs(500), 1);
    m_now += 1;
    const auto late = m_core.Expire();
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].text, "QMTSIP 1.0: 410 PACKET NOT SENT\nTRANSACTIONID: t1\n");
    EXPECT_EQ(late[0].peer.sin_port, m_aki.sin_port);
    // t2 is confirmed in time; a late confirmation of t1 is dropped.
    EXPECT_EQ(m_core.Handle(m_ben, PacketSent("t2", "810000000001", "810000000002")).size(), 1u);
    // The 410 closed t1, so its confirmation no longer matches a waiting trigger.
    EXPECT_TRUE(m_core.Handle(m_ben, PacketSent("t1", "810000000001", "810000000002")).empty());
    // Goes past 1,004,000, when t2 would have been answered 410 had it not been confirmed.
    m_now += 5'000;
    EXPECT_TRUE(m_core.Expire().empty());
}

}  // namespace
