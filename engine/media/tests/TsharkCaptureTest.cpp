/*
 * Runs a real call between two sessions in this process and judges it from the packets seen on the
 * loopback interface. The ports must be known before tshark starts, because they go into its
 * filter, and tshark must be capturing before either side sends. After the call the capture is
 * stopped, decoded back into one packet list per source port, and checked for rate, loss, spacing
 * and key presses.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RTPSession.h"
#include "TestKit.h"
#include "WaveIn.h"

using namespace std::chrono_literals;

namespace {

// One line of tshark output as numbers; time is in seconds since the epoch, so differences are
// intervals in seconds.
struct CapturedPacket {
    double time;
    int payloadType;
    int sequence;
    int event;  // -1 when none decoded
    bool end;
};

// Port 0 on both ends leaves the local port to the system and the peer open; the test sets the
// peer port once both sides exist.
std::unique_ptr<CRTPSession> NullSide() {
    auto s = std::make_unique<CRTPSession>();
    s->SetAudioBackends("null", "null");
    EXPECT_EQ(s->Init("127.0.0.1", 0, "127.0.0.1", 0), 0);
    EXPECT_EQ(s->Start(), 0);
    EXPECT_TRUE(s->WaitStarted(5000));
    return s;
}

// The packets tshark decodes as RTP, per source port.
std::map<int, std::vector<CapturedPacket>> Decode(const std::string& pcap, int portA, int portB) {
    // The -d options make tshark treat both ports as RTP, which it would not do by itself on
    // arbitrary ports. The order of the -e fields must match the indexes of f below.
    std::string cmd = "tshark -r '" + pcap + "' -d udp.port==" + std::to_string(portA) +
                      ",rtp -d udp.port==" + std::to_string(portB) +
                      ",rtp -Y rtp -T fields -E separator=, -e frame.time_epoch -e udp.srcport "
                      "-e rtp.p_type -e rtp.seq -e rtpevent.event_id -e rtpevent.end_of_event 2>/dev/null";
    std::map<int, std::vector<CapturedPacket>> bySource;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return bySource;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::stringstream ss(line);
        std::string f[6];
        // Fields that are absent stay empty strings, and the last one keeps the line's newline, so
        // the end mark is searched for rather than compared.
        for (auto& field : f) std::getline(ss, field, ',');
        if (f[0].empty() || f[1].empty()) continue;
        CapturedPacket c{std::stod(f[0]), std::atoi(f[2].c_str()), std::atoi(f[3].c_str()),
                         f[4].empty() ? -1 : std::atoi(f[4].c_str()),
                         f[5].find("1") != std::string::npos || f[5].find("True") != std::string::npos};
        bySource[std::atoi(f[1].c_str())].push_back(c);
    }
    pclose(p);
    return bySource;
}

}  // namespace

// Two media sessions on loopback, watched by tshark for 6 s: about 50 RTP
// packets a second each way, none lost, none more than 25 ms after the one
// before; the telephone events decode as the keys pressed.
TEST(MediaOnTheWire, TsharkSeesEvenlyPacedCompleteStreamsAndTheKeys) {
    std::string dir = testkit::TestDir("tshark");
    ASSERT_FALSE(dir.empty());
    auto a = NullSide();
    auto b = NullSide();
    int portA = a->GetLocalPort();
    int portB = b->GetLocalPort();
    a->SetPeerPort(portB);
    b->SetPeerPort(portA);

    std::string pcap = dir + "/call.pcap";
    // The trailing & puts tshark in the background, so system() returns at once, and $! saves its
    // process id for stopping it later. The timeout of 30 s ends the capture even if the test
    // stops early.
    std::string capture = "timeout 30 tshark -i lo -f 'udp port " + std::to_string(portA) +
                          " or udp port " + std::to_string(portB) + "' -w '" + pcap + "' >'" + dir +
                          "/tshark.log' 2>&1 & echo $! >'" + dir + "/tshark.pid'";
    ASSERT_EQ(std::system(capture.c_str()), 0);
    // Polls for up to 100 x 100 ms = 10 s; packets sent before tshark reports that it is capturing
    // would be missing from the file.
    for (int i = 0; i < 100 && testkit::ReadText(dir + "/tshark.log").find("Capturing on") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(testkit::ReadText(dir + "/tshark.log").find("Capturing on"), std::string::npos)
        << testkit::ReadText(dir + "/tshark.log");

    ASSERT_EQ(a->StartCapture(), 0);
    ASSERT_EQ(b->StartCapture(), 0);
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(a->SendTones("1*9#"), 0);
    std::this_thread::sleep_for(4s);
    a->WaveIn()->SetResetWait(0);
    b->WaveIn()->SetResetWait(0);
    CRTPSession::EndCall(a);
    CRTPSession::EndCall(b);
    std::this_thread::sleep_for(500ms);
    // Going through atoi drops the newline and turns a missing or unreadable id into 0, which must
    // not reach kill, where 0 means the whole process group.
    std::string pid = std::to_string(std::atoi(testkit::ReadText(dir + "/tshark.pid").c_str()));
    ASSERT_NE(pid, "0");
    // tshark writes out its capture on SIGINT; wait for it to end.
    ASSERT_EQ(std::system(("kill -INT " + pid + "; for i in $(seq 50); do kill -0 " + pid +
                           " 2>/dev/null || exit 0; sleep 0.1; done; exit 1").c_str()),
              0);

    auto streams = Decode(pcap, portA, portB);
    ASSERT_EQ(streams.size(), 2u) << "RTP sources seen: " << streams.size();
    for (const auto& [source, packets] : streams) {
        SCOPED_TRACE("from port " + std::to_string(source));
        ASSERT_GT(packets.size(), 50u);
        double seconds = packets.back().time - packets.front().time;
        // n packets span n - 1 intervals: 301 packets over 6 s make 300 / 6 = 50 a second.
        double rate = (packets.size() - 1) / seconds;
        EXPECT_NEAR(rate, 50.0, 2.0);
        int lost = 0;
        double worst = 0;
        for (size_t i = 1; i < packets.size(); ++i) {
            // Sequence numbers are 16 bits wide, so the step is taken modulo 65536: 65535 to 0 is
            // a step of 1 and nothing lost, 10 to 12 is a step of 2 and one lost.
            lost += (packets[i].sequence - packets[i - 1].sequence + 65536) % 65536 - 1;
            worst = std::max(worst, packets[i].time - packets[i - 1].time);
        }
        EXPECT_EQ(lost, 0);
        EXPECT_LE(worst, 0.025) << "longest interval " << worst * 1000 << " ms";

        std::string keys;
        for (const auto& p : packets) {
            // Each packet with the end mark adds a character, so the comparison below holds only
            // if every key shows exactly one such packet. Events 10 and 11 index the * and # of
            // the string.
            if (p.payloadType == 101 && p.event >= 0 && p.event <= 11 && p.end) {
                keys += "0123456789*#"[p.event];
            }
        }
        // Only side a sent tones, so the stream from b must hold no keys.
        EXPECT_EQ(keys, source == portA ? "1*9#" : "");
    }
    testkit::RemoveDir(dir);
}
