/*
 * Tests a complete session with its own thread and real loopback sockets, while the microphone and
 * speaker are fakes and the far end is a CLoopbackPeer. Call wires these together and starts the
 * session; CBlockFeeder supplies captured blocks, and the tests inspect either the datagrams the
 * peer collects or the blocks the fake output receives. The session owns the fake devices, so a
 * feeder has to stop before its session goes. Later tests cover NAT mapping, choice of port, and
 * how the thread ends when things go well, fail or take too long.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/RTPPacket.h"
#include "media/RTPSession.h"
#include "media/WaveIn.h"
#include "media/tests/FakeAudio.h"
#include "nataccess/NatAccess.h"
#include "platform/DebugOutput.h"
#include "platform/Thread.h"
#include "testkit/LoopbackPeer.h"

using namespace std::chrono_literals;

namespace {

// Feeds the fake microphone one block every 20 ms on its own thread, as a
// device would.
class CBlockFeeder {
public:
    // The thread starts in the constructor's body, when all members it uses are already
    // initialised. It sleeps until absolute times, so delays in delivery do not add up to a slower
    // rate.
    explicit CBlockFeeder(CFakeInput* in) : m_in(in) {
        m_thread = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            int16_t value = 0;
            while (!m_stop) {
                next += 20ms;
                std::this_thread::sleep_until(next);
                m_in->Deliver(std::vector<int16_t>(160, value));
                value = static_cast<int16_t>(value + 100);
            }
        });
    }
    // Waits for the thread, which may take up to one block's time, so that after this no Deliver
    // can touch the device. The device itself must still exist here.
    ~CBlockFeeder() {
        m_stop = true;
        m_thread.join();
    }

private:
    CFakeInput* m_in;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One running session with its far end. A feeder declared after it is destroyed before it, which
// keeps the raw device pointer valid for as long as the feeder uses it. Both pointers are useless
// once the session has ended.
struct Call {
    CLoopbackPeer peer;
    CFakeInput* in = nullptr;
    CFakeOutput* out = nullptr;
    std::unique_ptr<CRTPSession> session = std::make_unique<CRTPSession>();

    explicit Call(CNatAccess* nat = nullptr, const std::string& peerAddress = "127.0.0.1") {
        auto input = std::make_unique<CFakeInput>();
        auto output = std::make_unique<CFakeOutput>();
        in = input.get();
        out = output.get();
        // Devices and NAT access are handed over before Init and Start, since the session's thread
        // begins to use them once it runs.
        session->SetAudioDevices(std::move(input), std::move(output));
        session->SetNat(nat);
        EXPECT_EQ(session->Init("127.0.0.1", 0, peerAddress, peer.Port()), 0);
        EXPECT_EQ(session->Start(), 0);
        EXPECT_TRUE(session->WaitStarted(5000));
    }
    ~Call() {
        // A test may have ended the call itself, which leaves the pointer empty, hence the check.
        if (session && session->WaveIn()) session->WaveIn()->SetResetWait(0);
        CRTPSession::EndCall(session);
    }
};

// A packet of 12 header bytes and 160 codes, 172 in all. The timestamp advances by 160 per
// sequence number; the two leading bytes can be changed to make packets that the session has to
// ignore.
std::vector<uint8_t> VoicePacket(uint16_t seq, uint8_t b0 = 0x80, uint8_t b1 = 0x00) {
    std::vector<uint8_t> p(172, 0x55);
    p[0] = b0;
    p[1] = b1;
    rtp::Put16(&p[2], seq);
    rtp::Put32(&p[4], seq * 160u);
    rtp::Put32(&p[8], 0xCAFE);
    return p;
}

// The mask drops the marker bit, so the first packet of a key press, 0xE5, counts as type 101 too.
bool IsTone(const CLoopbackPeer::Datagram& d) { return (d.bytes[1] & 0x7F) == 101; }

// Polls every 5 ms and tests the condition before the clock, so it is checked at least once even
// if the limit has already passed.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace

TEST(RTPSession, AKeyPressGoesOutAsFourPacketsInFourConsecutiveSlots) {
    Call call;
    CBlockFeeder feeder(call.in);
    ASSERT_EQ(call.session->StartCapture(), 0);
    // The key is pressed from a second thread because Collect blocks this one for the whole 700
    // ms.
    std::thread key([&] {
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(call.session->SendTones("5"), 0);
    });
    auto got = call.peer.Collect(700);
    key.join();

    size_t first = 0;
    while (first < got.size() && !IsTone(got[first])) ++first;
    // A voice packet has to come before the tone, as the sequence numbers and timestamps below are
    // measured from it. The next check makes sure that four tone packets and one more follow.
    ASSERT_GT(first, 0u);
    ASSERT_LE(first + 5, got.size());
    const auto& before = got[first - 1].bytes;
    for (size_t i = 0; i < 4; ++i) {
        const auto& p = got[first + i].bytes;
        ASSERT_TRUE(IsTone(got[first + i])) << i;
        // Three packets carry the 4-byte event after the header; the last is the header alone, so
        // only the first three have bytes 12 and 13 to check.
        EXPECT_EQ(p.size(), i < 3 ? 16u : 12u) << i;
        EXPECT_EQ((p[1] & 0x80) != 0, i == 0) << "marker " << i;
        EXPECT_EQ(rtp::Get16(&p[2]), rtp::Get16(&before[2]) + 1 + i);
        EXPECT_EQ(rtp::Get32(&p[4]), rtp::Get32(&before[4]) + 160);
        if (i < 3) {
            EXPECT_EQ(p[12], 5);
            EXPECT_EQ((p[13] & 0x80) != 0, i == 2) << "end flag " << i;
        }
        // One per voice slot, never closer than the 5 ms send gap; the upper
        // bound is wide for a loaded machine.
        auto gap = got[first + i].arrival - got[first + i - 1].arrival;
        EXPECT_GE(gap, 4ms) << i;
        EXPECT_LT(gap, 200ms) << i;
    }
    const auto& after = got[first + 4].bytes;
    EXPECT_FALSE(IsTone(got[first + 4]));
    // Four tone packets lie between, so voice goes on at the fifth number after the last voice
    // packet, with none skipped.
    EXPECT_EQ(rtp::Get16(&after[2]), rtp::Get16(&before[2]) + 5);
}

TEST(RTPSession, OnlyDigitsStarAndHashBecomeEvents) {
    Call call;
    CBlockFeeder feeder(call.in);
    ASSERT_EQ(call.session->StartCapture(), 0);
    ASSERT_EQ(call.session->SendTones("1a#"), 0);
    auto got = call.peer.Collect(1000);
    std::vector<int> events;
    for (const auto& d : got) {
        // A header-only packet has no event byte and is recorded as 255. The letter is skipped
        // without an error, so "1a#" gives two groups of four: 1, 1, 1, 255 for the digit and 11,
        // 11, 11, 255 for the hash.
        if (IsTone(d)) events.push_back(d.bytes.size() > 12 ? d.bytes[12] : 255);
    }
    EXPECT_EQ(events, (std::vector<int>{1, 1, 1, 255, 11, 11, 11, 255}));
}

TEST(RTPSession, PlayOnlyModeSendsNothingButCountsSequenceNumbers) {
    Call call;
    call.session->SetMode(1);
    CBlockFeeder feeder(call.in);
    ASSERT_EQ(call.session->StartCapture(), 0);
    call.session->SendTones("9");
    EXPECT_TRUE(call.peer.Collect(400).empty());
    call.session->SetMode(0);
    auto got = call.peer.Collect(500);
    ASSERT_FALSE(got.empty());
    EXPECT_FALSE(IsTone(got[0]));  // the tone's slots went by unsent
    // In 400 ms about twenty slots pass unsent, each using up a sequence number. Asking for 10
    // leaves room for a slow machine.
    EXPECT_GE(rtp::Get16(&got[0].bytes[2]), 10);
}

TEST(RTPSession, EarlyMediaFromThePeerIsPlayedAndCountedOthersAreNot) {
    Call call;  // capture not started: playback runs from creation
    CLoopbackPeer stranger("127.0.0.2");
    int port = call.session->GetLocalPort();
    ASSERT_GT(port, 0);
    // Every tenth packet is followed by five from the peer that must be ignored and one valid
    // packet from a stranger. Over 50 packets that makes 5 * 5 = 25 ignored ones, which still
    // count as received bytes.
    for (uint16_t seq = 1; seq <= 50; ++seq) {
        call.peer.SendTo(port, VoicePacket(seq));
        if (seq % 10 == 0) {
            call.peer.SendTo(port, VoicePacket(seq, 0x80, 8));    // payload type 8
            call.peer.SendTo(port, VoicePacket(seq, 0x80, 101));  // telephone event
            call.peer.SendTo(port, VoicePacket(seq, 0x40, 0));    // version 1
            call.peer.SendTo(port, VoicePacket(seq, 0xA0, 0));    // padding
            call.peer.SendTo(port, VoicePacket(seq, 0x82, 0));    // two CSRC
            stranger.SendTo(port, VoicePacket(seq));              // not the peer
        }
        // The fake gives buffers back only through Played. Without this pause every eight packets
        // the output could run out of free buffers, and dropped sound would spoil the final count
        // of 50.
        if (seq % 8 == 0) {
            ASSERT_TRUE(WaitUntil([&] { return call.out->Blocks().size() >= seq; }, 2000ms));
            call.out->Played(8);
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return call.out->Blocks().size() >= 50; }, 2000ms));
    // Leaves time for a wrongly played packet to show up, as the wait above ends as soon as 50
    // blocks are there.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(call.out->Blocks().size(), 50u);
    // 50 voice packets and 25 ignored ones from the peer; the stranger's
    // are not counted.
    EXPECT_EQ(call.session->GetBytesReceived(), 75u * 172u);
    // 86000 bytes in 10 s are 68800 bits per second, and divided by 1024 that is 67.1875. A
    // duration of 0 gives 0 and not a division by zero.
    EXPECT_DOUBLE_EQ(CRTPSession::RateKbps(50ull * 172 * 10, 10000), 67.1875);
    EXPECT_DOUBLE_EQ(CRTPSession::RateKbps(1000, 0), 0.0);
}

// A peer behind NAT: its SDP names a private address it never sends from;
// its media comes from where its SIP came from, and is played. A third
// address still is not.
TEST(RTPSession, MediaFromTheSignalAddressIsPlayedAThirdAddressIsNot) {
    Call call(nullptr, "10.77.0.9");
    CLoopbackPeer natted("127.0.0.2");
    CLoopbackPeer stranger("127.0.0.3");
    // Set while the session is already running, and it applies to the packets that follow.
    call.session->SetSignalAddress("127.0.0.2");
    const int port = call.session->GetLocalPort();
    for (uint16_t seq = 1; seq <= 8; ++seq) {
        natted.SendTo(port, VoicePacket(seq));
        stranger.SendTo(port, VoicePacket(static_cast<uint16_t>(seq + 100)));
    }
    ASSERT_TRUE(WaitUntil([&] { return call.out->Blocks().size() >= 8; }, 2000ms));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(call.out->Blocks().size(), 8u);
    EXPECT_EQ(call.session->GetBytesReceived(), 8u * 172u);
}

namespace {
class CFakeNat : public CNatAccess {
public:
    bool QueryNATType(int&, std::string&, uint32_t) override { return false; }
    int LastError() override { return 0; }
    std::atomic<int> registered{0};
    std::atomic<int> unregistered{0};
    int GetMyLocalIP(std::string& ip) override {
        ip = "127.0.0.1";
        return 0;
    }
    bool Register(int, int& slot) override {
        slot = 3;
        ++registered;
        return true;
    }
    bool QueryMappedAddr(int slot, std::string& ip, uint16_t& port, uint32_t) override {
        if (slot != 3) return false;
        ip = "203.0.113.7";
        port = 41000;
        return true;
    }
    bool Unregister(int slot) override {
        if (slot == 3) ++unregistered;
        return true;
    }
    // This is the peer's address as well, so the sender alone cannot tell STUN from voice; the
    // size of the datagram has to decide.
    bool IsASTUNServer(const std::string& address) override { return address == "127.0.0.1"; }
};
}  // namespace

TEST(RTPSession, UsesNatAccessForMappingAndDropsShortStunDatagrams) {
    CFakeNat nat;
    {
        Call call(&nat);
        EXPECT_EQ(call.session->GetPublicAddress(), "203.0.113.7");
        EXPECT_EQ(call.session->GetPublicPort(), 41000);
        EXPECT_EQ(nat.registered, 1);
        int port = call.session->GetLocalPort();
        call.peer.SendTo(port, std::vector<uint8_t>(40, 0x01));  // STUN-sized: the NAT library's
        call.peer.SendTo(port, VoicePacket(1));
        // The short datagram was sent first, so once the voice block has arrived a byte count of
        // 172 shows that the other was left out.
        ASSERT_TRUE(WaitUntil([&] { return call.out->Blocks().size() == 1; }, 2000ms));
        EXPECT_EQ(call.session->GetBytesReceived(), 172u);
    }
    // Checked after the inner scope, because the slot is given back when the call ends. The NAT
    // object has to outlive the call for that.
    EXPECT_EQ(nat.unregistered, 1);
}

TEST(RTPSession, ATakenPortMovesToTheNextEvenOne) {
    // Hold an even port, as another program on this computer would.
    int holder = -1, taken = 0;
    // Port 0 lets the system choose. An odd port is closed and another one tried, while an even
    // one stays open to block the session's first choice.
    for (int i = 0; i < 50 && taken == 0; ++i) {
        holder = CreateUdpSocket();
        BindSocket(holder, "127.0.0.1", 0);
        if (BoundPort(holder) % 2 == 0) {
            taken = BoundPort(holder);
        } else {
            CloseSocket(holder);
        }
    }
    ASSERT_NE(taken, 0);
    CLoopbackPeer peer;
    CRTPSession session;
    session.SetAudioDevices(std::make_unique<CFakeInput>(), std::make_unique<CFakeOutput>());
    ASSERT_EQ(session.Init("127.0.0.1", taken, "127.0.0.1", peer.Port()), 0);
    ASSERT_EQ(session.Start(), 0);
    ASSERT_TRUE(session.WaitStarted(5000));
    EXPECT_EQ(session.GetLocalPort() % 2, 0);
    EXPECT_GT(session.GetLocalPort(), taken);
    // The search may go up to ten even ports further, in case the next ones are in use too.
    EXPECT_LE(session.GetLocalPort(), taken + 20);
    CloseSocket(holder);
}

TEST(RTPSession, CallMediaPortIsEvenFromTheTick) {
    const struct {
        uint32_t tick;
        int port;
    } cases[] = {{0, 20000},   {1, 20002},      {2, 20002},
                 {998, 20998}, {123456, 20456}, {0xFFFFFFFFu, 20296}};
    // In these cases the port is 20000 plus the tick modulo 1000, with an odd sum raised by one:
    // 4294967295 leaves 295, so 20295 becomes 20296.
    for (const auto& c : cases) EXPECT_EQ(CRTPSession::CallMediaPort(c.tick), c.port) << c.tick;
}

TEST(RTPSession, EndingACallStopsTheThreadAndClosesEverything) {
    std::string trace;
    SetDebugCapture([&](const std::string& t) { trace += t; });
    {
        Call call;
        auto feeder = std::make_unique<CBlockFeeder>(call.in);
        ASSERT_EQ(call.session->StartCapture(), 0);
        call.peer.Collect(100);
        call.session->WaveIn()->SetResetWait(0);
        // The feeder holds a bare pointer to the input, so it has to stop before EndCall destroys
        // the session and its devices.
        feeder.reset();  // the fake device goes with the session
        auto t0 = std::chrono::steady_clock::now();
        CRTPSession::EndCall(call.session);
        EXPECT_EQ(call.session, nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    }
    // The capture refers to a local string, so it is removed before that string goes, but after
    // the inner scope, so that the thread's last messages are still recorded.
    SetDebugCapture({});
    EXPECT_NE(trace.find("RTP Thread Object Creation\n"), std::string::npos);
    EXPECT_NE(trace.find("exit with no error\n"), std::string::npos);
    EXPECT_NE(trace.find("the received rtp package is 0\n"), std::string::npos);
    EXPECT_NE(trace.find("RTP Thread Object Deletion\n"), std::string::npos);
}

TEST(RTPSession, ABindFailureEndsTheThreadWithoutTheStartedEvent) {
    std::string trace;
    SetDebugCapture([&](const std::string& t) { trace += t; });
    {
        CRTPSession session;
        session.SetAudioDevices(std::make_unique<CFakeInput>(), std::make_unique<CFakeOutput>());
        ASSERT_EQ(session.Init("192.0.2.1", 0, "127.0.0.1", 9), 0);  // not an address of ours
        // Start succeeds even so: the bind happens on the session's thread, and the failure shows
        // only in the missing started event and the trace.
        ASSERT_EQ(session.Start(), 0);
        EXPECT_FALSE(session.WaitStarted(1000));
    }
    SetDebugCapture({});
    EXPECT_NE(trace.find("exit with error\n"), std::string::npos);
}

namespace {
// A mapping that takes longer than a call's stop may wait.
class CSlowMappingNat : public CNatAccess {
public:
    bool QueryNATType(int&, std::string&, uint32_t) override { return false; }
    int LastError() override { return 0; }
    int GetMyLocalIP(std::string& ip) override {
        ip = "127.0.0.1";
        return 0;
    }
    bool Register(int, int& slot) override {
        slot = 1;
        return true;
    }
    bool QueryMappedAddr(int, std::string&, uint16_t&, uint32_t) override {
        // Ignores the time limit it is given and cannot be interrupted, which keeps the session's
        // thread busy for 6.5 s.
        std::this_thread::sleep_for(6500ms);
        return false;
    }
    bool Unregister(int) override { return true; }
    bool IsASTUNServer(const std::string&) override { return false; }
};
}  // namespace

TEST(RTPSession, AThreadThatCannotStopInTimeIsDeletedOnceItEnds) {
    CSlowMappingNat nat;
    std::string trace;
    std::mutex traceLock;
    // The session's thread writes the trace while the test searches it, so both sides take the
    // lock.
    SetDebugCapture([&](const std::string& t) {
        std::lock_guard lock(traceLock);
        trace += t;
    });
    auto traced = [&](const char* text) {
        std::lock_guard lock(traceLock);
        return trace.find(text) != std::string::npos;
    };
    auto session = std::make_unique<CRTPSession>();
    session->SetAudioDevices(std::make_unique<CFakeInput>(), std::make_unique<CFakeOutput>());
    session->SetNat(&nat);
    ASSERT_EQ(session->Init("127.0.0.1", 0, "127.0.0.1", 9), 0);
    ASSERT_EQ(session->Start(), 0);
    std::this_thread::sleep_for(100ms);  // now waiting for its mapping
    auto t0 = std::chrono::steady_clock::now();
    // The thread is still about 6.4 s from the end of its mapping call. EndCall gives up before
    // that and returns, while the thread object lives on and is deleted after it ends.
    CRTPSession::EndCall(session);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5500ms);
    EXPECT_TRUE(traced("Cannot Stop RTP Session\n"));
    EXPECT_FALSE(traced("RTP Thread Object Deletion\n"));
    // This wait also keeps the NAT object and the trace alive until the thread has finished with
    // them.
    EXPECT_TRUE(WaitUntil([&] { return traced("RTP Thread Object Deletion\n"); }, 5000ms));
    // A mapping that fails is no error unless the session was told to require one.
    EXPECT_TRUE(traced("exit with no error\n"));
    SetDebugCapture({});
}

// The dial-out library's variant: bound to any address, ready only with a
// mapping, a mute flag, and media accepted from a gateway's other hosts.
TEST(RTPSession, DialOutVariantNeedsAMappingMutesAndAcceptsOtherSenders) {
    {
        CRTPSession unmapped;
        unmapped.SetAudioDevices(std::make_unique<CFakeInput>(), std::make_unique<CFakeOutput>());
        unmapped.SetRequireMapping(true);
        ASSERT_EQ(unmapped.Init("127.0.0.1", 0, "127.0.0.1", 9), 0);
        ASSERT_EQ(unmapped.Start(), 0);
        EXPECT_FALSE(unmapped.WaitStarted(1000));  // no NAT access, so no mapping
    }
    CFakeNat nat;
    CLoopbackPeer gateway;
    CLoopbackPeer mediaServer("127.0.0.3");
    auto input = std::make_unique<CFakeInput>();
    auto output = std::make_unique<CFakeOutput>();
    CFakeInput* in = input.get();
    CFakeOutput* out = output.get();
    CRTPSession s;
    s.SetAudioDevices(std::move(input), std::move(output));
    s.SetNat(&nat);
    s.SetBindAny(true);
    s.SetRequireMapping(true);
    s.SetAcceptAnySender(true);
    ASSERT_EQ(s.Init("127.0.0.1", 0, "127.0.0.1", gateway.Port()), 0);
    ASSERT_EQ(s.Start(), 0);
    ASSERT_TRUE(s.WaitStarted(5000));
    EXPECT_EQ(s.GetPublicPort(), 41000);

    mediaServer.SendTo(s.GetLocalPort(), VoicePacket(1));  // ringback from another host
    EXPECT_TRUE(WaitUntil([&] { return out->Blocks().size() == 1; }, 2000ms));

    s.SetMute(1);
    {
        // The feeder has its own scope so that it stops before the session does. While muted,
        // neither voice nor the tone may reach the gateway; after unmuting, 200 ms are enough for
        // packets to appear.
        CBlockFeeder feeder(in);
        ASSERT_EQ(s.StartCapture(), 0);
        s.SendTones("3");
        EXPECT_TRUE(gateway.Collect(300).empty());
        s.SetMute(0);
        EXPECT_FALSE(gateway.Collect(200).empty());
    }
    s.WaveIn()->SetResetWait(0);
    // This session lives on the stack and cannot be left to a late thread as EndCall does, so its
    // stop has to succeed within the limit.
    EXPECT_EQ(s.Stop(5000), 0);
}
