// The dial-out SIP thread against gateways: sipp playing the gateway over
// UDP and TCP (answer, tones, mute, OPTIONS, BYE either way, busy), and a
// bare socket on a fake clock for the timers and the reader's rules.
#include <Farline.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>

#include "dialout/src/DialOutSession.h"
#include "nataccess/NatAccess.h"
#include "platform/RecordingTarget.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "platform/profile/ProfileStore.h"
#include "testkit/FixedNat.h"
#include "testkit/PeerProcess.h"

namespace {

// Media sockets "mapped" to themselves on loopback.
class CLoopbackMediaNat : public CNatAccess {
public:
    int GetMyLocalIP(std::string& ip) override {
        ip = "127.0.0.1";
        return 0;
    }
    bool QueryNATType(int& type, std::string& mapped, uint32_t) override {
        type = 0;
        mapped = "127.0.0.1";
        return true;
    }
    int LastError() override { return 0; }
    bool Register(int socket, int& slot) override {
        slot = socket;
        return true;
    }
    // The slot is the socket descriptor itself, as Register stored it, so the bound port can be
    // read straight from it. No wait is needed and the timeout is ignored.
    bool QueryMappedAddr(int slot, std::string& ip, uint16_t& port, uint32_t) override {
        ip = "127.0.0.1";
        port = static_cast<uint16_t>(BoundPort(slot));
        return true;
    }
    bool Unregister(int) override { return true; }
    bool IsASTUNServer(const std::string&) override { return false; }
};

// Time stands still until a test adds to now, so a timer can only fire when the test says so,
// however slow the machine is. The value is atomic because the test advances it while the
// session's thread reads it.
class CFakeClock : public CTickSource {
public:
    uint32_t Now() const override { return now.load(); }
    std::atomic<uint32_t> now{1000};
};

// A UDP socket of the test: the gateway's media side, or a whole gateway.
class CSocket {
public:
    // Port 0 lets the system choose a free port; BoundPort then reads back which one it was, so
    // tests can name it to the session or to sipp.
    CSocket() {
        fd = CreateUdpSocket();
        BindSocket(fd, "127.0.0.1", 0);
        port = BoundPort(fd);
    }
    ~CSocket() { CloseSocket(fd); }
    // Returns one datagram, or an empty string on timeout, on a receive error and for an empty
    // datagram alike. Each call that receives overwrites last, which is where Reply sends.
    std::string Next(uint32_t ms, sockaddr_in* from = nullptr) {
        if (WaitReadable(fd, ms) != 1) return "";
        char buf[4096];
        sockaddr_in f{};
        socklen_t len = sizeof f;
        const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&f), &len);
        if (from) *from = f;
        last = f;
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
    // Goes to the sender of the latest datagram, so Next must have received one before the first
    // Reply.
    void Reply(const std::string& text) {
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&last),
               sizeof last);
    }
    int fd = -1;
    int port = 0;
    sockaddr_in last{};
};

std::string Scenario(const char* name) {
    const char* src = std::getenv("TOVIRA_SOURCE_DIR");
    return std::string(src ? src : ".") + "/dialout/tests/sipp/" + name;
}

class DialOut : public ::testing::Test {
public:
    // The settings must be in the profile before Start. A fresh local port for each test keeps one
    // test's socket from colliding with another's.
    void SetUp() override {
        setenv("TOVIRA_AUDIO", "null", 1);
        app_profile::WriteText("OPTION", "FarlineTransport", "UDP");
        app_profile::WriteInt("OPTION", "FarlineLocalPort", FreePort());
        dir = TestScratchDir();
    }
    void TearDown() override {
        // The session goes first, while the null audio setting and the objects it was given
        // pointers to still exist. The transport is written back because the TCP test changes it.
        session.reset();
        unsetenv("TOVIRA_AUDIO");
        app_profile::WriteText("OPTION", "FarlineTransport", "UDP");
    }
    // The STUN server is set before the thread starts. A failed ASSERT here only leaves this
    // helper; the test body carries on.
    void Start(const CTickSource& clock = SystemTickSource()) {
        session = std::make_unique<CDialOutSession>(&owner, &nat, &mediaNat, clock);
        session->SetStunServer("127.0.0.1");
        ASSERT_EQ(session->Start(THREAD_PRIORITY_NORMAL), 0);
    }
    // Get lends a request record from the session and Put hands it back filled. Every request
    // carries the gateway and PIN fields, even a BYE, where only the name matters to the tests.
    // The null check has to stop the helper before the first Copy.
    void Queue(const char* name, const char* digits = "", int gatewayPort = 0) {
        CDialOutEvent* r = session->Get();
        ASSERT_NE(r, nullptr);
        CDialOutEvent::Copy(r->name, name);
        CDialOutEvent::Copy(r->gatewayUser, "723");
        CDialOutEvent::Copy(r->gatewayHost, "127.0.0.1");
        r->gatewayPort = gatewayPort;
        CDialOutEvent::Copy(r->pin, "81000001");
        CDialOutEvent::Copy(r->digits, digits);
        ASSERT_EQ(session->Put(r), 0);
    }
    // One call (-m 1) ends sipp, and its exit code tells whether the scenario ran as written. The
    // 30 second limit with -timeout_error turns a stalled call into a failed exit instead of a
    // hang. The mport key fills the scenario's media port with the test's own socket.
    std::vector<std::string> Sipp(const char* scenario, const std::string& name, int port,
                                  const char* transport, int mediaPort) {
        return {"sipp",
                "-sf",
                Scenario(scenario),
                "-i",
                "127.0.0.1",
                "-p",
                std::to_string(port),
                "-m",
                "1",
                "-t",
                transport,
                "-key",
                "mport",
                std::to_string(mediaPort),
                "-nostdin",
                "-timeout",
                "30",
                "-timeout_error",
                "-trace_msg",
                "-message_file",
                dir + "/" + name + ".msg",
                "-trace_err",
                "-error_file",
                dir + "/" + name + ".err"};
    }

    CFixedNat nat;
    CLoopbackMediaNat mediaNat;
    CRecordingTarget owner;
    std::unique_ptr<CDialOutSession> session;
    std::string dir;
};

// RTP telephone events (payload type 101) that reached the media socket
// within ms: one key per event, in order.
std::string EventsReceived(CSocket& media, uint32_t ms, int* packets = nullptr) {
    std::string keys;
    // Remembers the event of the previous packet, since one key press is sent as several packets
    // with the same event code. No event has the code -1.
    int lastEvent = -1;
    const char* names = "0123456789*#";
    const uint32_t start = GetTickCount();
    // Each wait gets only what is left of ms, so a steady stream of voice packets cannot stretch
    // the window: after 200 of 300 ms, Next may wait 100 more.
    for (uint32_t spent = 0; spent < ms; spent = TickElapsed(start, GetTickCount())) {
        const std::string p = media.Next(ms - spent);
        if (p.empty()) continue;
        if (packets) ++*packets;
        // Twelve bytes of RTP header and four of event payload make 16, the least an event packet
        // can have. The mask drops the marker bit that shares the byte with the payload type.
        if (p.size() < 16 || (p[1] & 0x7F) != 101) {
            // A voice packet between two events ends the current key, so "55" counts as two keys
            // if voice separates them. Without a packet in between, the two presses would read as
            // one.
            lastEvent = -1;
            continue;
        }
        const int event = static_cast<unsigned char>(p[12]);
        // Codes 0 to 9 are the digits, 10 is the star and 11 the hash, which is their order in
        // names. Higher codes add no key.
        if (event != lastEvent && event < 12) keys += names[event];
        lastEvent = event;
    }
    return keys;
}

// The whole call as both transports must play it. It is a free function, so it takes the fixture
// by reference; a failed ASSERT leaves it early and the fixture's TearDown still ends the session.
void CallThroughSipp(DialOut& t, const char* transport) {
    CSocket media;
    const int gatewayPort = FreePort();
    CPeerProcess sipp;
    const std::string name = std::string("gateway-") + transport;
    ASSERT_TRUE(sipp.Start(t.Sipp("gateway.xml", name, gatewayPort, transport, media.port),
                           t.dir + "/" + name + ".log"));
    // Gives sipp time to open its port, as an INVITE or a TCP connection that came earlier would
    // find nobody listening.
    Sleep(300);
    t.Start();
    t.Queue("INVITE", "", gatewayPort);
    ASSERT_TRUE(t.owner.WaitFor(SIP_CONN_SUCCESS, 10000)) << ReadText(t.dir + "/" + name + ".log");
    // Ten digits 50 ms apart take about 500 ms, so the 1500 ms window below holds them all with
    // room to spare.
    t.Queue("SendDTMFString", "0312345678");
    EXPECT_EQ(EventsReceived(media, 1500), "0312345678") << "50 ms apart";
    t.Queue("SendDTMFDigit", "#");
    EXPECT_EQ(EventsReceived(media, 300), "#");

    // Muted, nothing at all goes out; unmuted, voice flows again.
    t.session->SetMute(1);
    Sleep(100);
    // Empties what was sent before the mute took hold, after the pause let the last packets
    // arrive. Without this the count below would include old voice.
    while (!media.Next(0).empty()) {
    }
    int packets = 0;
    EventsReceived(media, 300, &packets);
    EXPECT_EQ(packets, 0);
    t.session->SetMute(0);
    // EventsReceived adds to the counter and does not clear it. At one packet per 20 ms, 300 ms
    // give about 15, so more than 5 leaves room for a slow machine.
    packets = 0;
    EventsReceived(media, 300, &packets);
    EXPECT_GT(packets, 5) << "voice every 20 ms";

    Sleep(1200);  // the gateway's OPTIONS in the dialog gets its answer
    t.Queue("BYE");
    ASSERT_TRUE(t.owner.WaitFor(SIP_CONN_CLOSED, 5000));
    // This is the gateway's own verdict on the dialog; the messages the owner got only show our
    // side of it.
    EXPECT_EQ(sipp.Wait(10000), 0)
        << ReadText(t.dir + "/" + name + ".log") << ReadText(t.dir + "/" + name + ".err");
    // Closing the call leaves the thread running; it is Stop that brings the exit message.
    t.session->Stop(3000);
    EXPECT_TRUE(t.owner.WaitFor(SIP_EXIT_NOERROR, 3000));
}

TEST_F(DialOut, CallsSippOverUdp) { CallThroughSipp(*this, "u1"); }

TEST_F(DialOut, CallsSippOverTcp) {
    // Anything but "UDP" exactly selects TCP.
    app_profile::WriteText("OPTION", "FarlineTransport", "udp");
    CallThroughSipp(*this, "t1");
    // Reads sipp's message trace, whose name comes from "gateway-" and the transport. The Via
    // shows that TCP was really used and the call did not succeed over UDP.
    EXPECT_NE(ReadText(dir + "/gateway-t1.msg").find("Via: SIP/2.0/TCP "), std::string::npos);
}

TEST_F(DialOut, TheGatewayHangsUp) {
    CSocket media;
    const int gatewayPort = FreePort();
    CPeerProcess sipp;
    ASSERT_TRUE(sipp.Start(Sipp("gateway_hangs_up.xml", "hangs-up", gatewayPort, "u1", media.port),
                           dir + "/hangs-up.log"));
    Sleep(300);
    Start();
    Queue("INVITE", "", gatewayPort);
    ASSERT_TRUE(owner.WaitFor(SIP_CONN_SUCCESS, 10000)) << ReadText(dir + "/hangs-up.log");
    // The test queues no BYE, so this message can only come from the gateway's hang-up.
    ASSERT_TRUE(owner.WaitFor(SIP_CONN_CLOSED, 5000));
    EXPECT_EQ(sipp.Wait(10000), 0)
        << ReadText(dir + "/hangs-up.log") << ReadText(dir + "/hangs-up.err");
    // The state returns to Idle although the session was not stopped.
    EXPECT_EQ(session->State(), CDialOutSession::Idle);
}

TEST_F(DialOut, ABusyGatewayFailsTheCallAtOnceAndGetsItsAck) {
    const int gatewayPort = FreePort();
    CPeerProcess sipp;
    ASSERT_TRUE(
        sipp.Start(Sipp("gateway_busy.xml", "busy", gatewayPort, "u1", 9), dir + "/busy.log"));
    Sleep(300);
    Start();
    Queue("INVITE", "", gatewayPort);
    const uint32_t start = GetTickCount();
    ASSERT_TRUE(owner.WaitFor(SIP_CONN_FAILED, 5000));
    // Well below the 32 second give-up time, so the refusal itself must have ended the call and
    // not the timer.
    EXPECT_LT(TickElapsed(start, GetTickCount()), 2000u);
    EXPECT_EQ(sipp.Wait(10000), 0) << ReadText(dir + "/busy.log") << ReadText(dir + "/busy.err");
}

// The timers and the reader's rules, against a bare socket on a fake clock.
TEST_F(DialOut, RepeatsTheInviteUntilAnAnswerAndGivesUpAfter32Seconds) {
    CFakeClock clock;
    CSocket gateway;
    Start(clock);
    Queue("INVITE", "", gateway.port);
    // With position 0, rfind matches only at the very start of the text, so this tests the prefix
    // of the request line.
    ASSERT_NE(gateway.Next(5000).rfind("INVITE sip:723@127.0.0.1 SIP/2.0", 0), std::string::npos);
    EXPECT_EQ(gateway.Next(200), "") << "not before 500 ms";
    // One tick past the 500 ms interval. The 200 ms of real time above moved nothing, because the
    // session sees only the fake clock.
    clock.now += 501;
    const std::string again = gateway.Next(2000);
    EXPECT_EQ(again.rfind("INVITE ", 0), 0u) << "every 500 ms";
    clock.now += 501;
    EXPECT_EQ(gateway.Next(2000).rfind("INVITE ", 0), 0u);

    // A 200 OK whose Call-ID stands after a header outside the table is not
    // our answer: the INVITE goes on.
    const size_t callIdAt = again.find("Call-ID: ");
    // Cuts the header line out of the sent INVITE, without its line end, so the replies below can
    // carry the Call-ID this call really uses.
    const std::string callIdLine = again.substr(callIdAt, again.find("\r\n", callIdAt) - callIdAt);
    gateway.Reply("SIP/2.0 200 OK\r\nP-Charging-Vector: icid=1\r\n" + callIdLine +
                  "\r\nContent-Length: 0\r\n\r\n");
    // Real time for the thread to read the reply before the clock jumps; otherwise a repetition
    // could go out before the reply was even seen.
    Sleep(100);
    clock.now += 501;
    EXPECT_EQ(gateway.Next(2000).rfind("INVITE ", 0), 0u);
    EXPECT_FALSE(owner.WaitFor(SIP_CONN_SUCCESS, 100));

    // A provisional answer stops the repetitions; the give-up timer still runs.
    gateway.Reply("SIP/2.0 180 Ringing\r\n" + callIdLine + "\r\nContent-Length: 0\r\n\r\n");
    Sleep(100);
    // The three steps of 501 and this 2000 make 3503 ms since the first INVITE: several repeat
    // intervals, but far from 32 seconds. The next step of 32000 makes 35503 and passes the limit.
    clock.now += 2000;
    EXPECT_EQ(gateway.Next(300), "");
    EXPECT_FALSE(owner.WaitFor(SIP_CONN_FAILED, 100));
    clock.now += 32000;
    ASSERT_TRUE(owner.WaitFor(SIP_CONN_FAILED, 2000));
    EXPECT_EQ(session->State(), CDialOutSession::Failed);

    // A 200 OK that comes after the limit finds the call failed.
    gateway.Reply("SIP/2.0 200 OK\r\n" + callIdLine + "\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(gateway.Next(300), "") << "no ACK";
    EXPECT_FALSE(owner.WaitFor(SIP_CONN_SUCCESS, 100));
}

TEST_F(DialOut, WithoutAPortSettingTheSocketTakes5068) {
    // Takes away the port SetUp wrote, so the session has to fall back on its default.
    CProfileStore::CurrentUser().Remove(app_profile::SectionPath("OPTION"), "FarlineLocalPort");
    CSocket gateway;
    Start();
    Queue("INVITE", "", gateway.port);
    sockaddr_in from{};
    const std::string invite = gateway.Next(5000, &from);
    ASSERT_FALSE(invite.empty());
    // The sender's port shows where the socket was really bound, and the Via below that the text
    // names the same port.
    EXPECT_EQ(ntohs(from.sin_port), 5068);
    EXPECT_NE(invite.find("Via: SIP/2.0/UDP 127.0.0.1:5068;branch="), std::string::npos) << invite;
}

TEST_F(DialOut, AStrangersAnswersAndRequestsDoNotReachTheCall) {
    CSocket gateway;
    Start();
    Queue("INVITE", "", gateway.port);
    const std::string invite = gateway.Next(5000);
    ASSERT_FALSE(invite.empty());
    // Both kinds of final answer are tried, a refusal and a success, each with a Call-ID that is
    // not the call's. Either would end the Calling state if it were taken for ours.
    gateway.Reply(
        "SIP/2.0 486 Busy Here\r\nCall-ID: Call-1@elsewhere\r\nContent-Length: 0\r\n\r\n");
    gateway.Reply("SIP/2.0 200 OK\r\nCall-ID: Call-1@elsewhere\r\nContent-Length: 0\r\n\r\n");
    EXPECT_FALSE(owner.WaitFor(SIP_CONN_FAILED, 300));
    EXPECT_FALSE(owner.WaitFor(SIP_CONN_SUCCESS, 100));
    EXPECT_EQ(session->State(), CDialOutSession::Calling);
}

TEST_F(DialOut, StartUpFailuresEndTheThreadWithAnError) {
    struct {
        const char* name;
        int natType;
        bool acceptStun;
    } cases[] = {{"a symmetric NAT", 5, true}, {"a refused STUN server", 0, false}};
    for (const auto& c : cases) {
        nat.natType = c.natType;
        nat.acceptStunServer = c.acceptStun;
        // Declared before the session, so the session is destroyed first and its window outlives
        // it.
        CRecordingTarget window;
        CDialOutSession s(&window, &nat, &mediaNat);
        s.SetStunServer("stun.example");
        // Start reports success even here: the NAT is examined on the thread, and the failure
        // arrives only as a message.
        ASSERT_EQ(s.Start(THREAD_PRIORITY_NORMAL), 0);
        EXPECT_TRUE(window.WaitFor(SIP_EXIT_WITHERROR, 3000)) << c.name;
        EXPECT_EQ(nat.stunServer, "stun.example");
    }
}

}  // namespace
