#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "media/RTPSession.h"
#include "media/WaveIn.h"
#include "media/tests/TestKit.h"
#include "testkit/TsharkReader.h"

using namespace std::chrono_literals;

namespace {

std::unique_ptr<CRTPSession> NullSide() {
    auto s = std::make_unique<CRTPSession>();
    s->SetAudioBackends("null", "null");
    EXPECT_EQ(s->Init("127.0.0.1", 0, "127.0.0.1", 0), 0);
    EXPECT_EQ(s->Start(), 0);
    EXPECT_TRUE(s->WaitStarted(5000));
    return s;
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

    tshark::CCapture capture(dir, portA, portB);
    ASSERT_TRUE(capture.Running()) << capture.Log();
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
    ASSERT_TRUE(capture.Finish());

    auto streams = tshark::Decode(capture.Pcap(), portA, portB);
    ASSERT_EQ(streams.size(), 2u) << "RTP sources seen: " << streams.size();
    for (const auto& [source, packets] : streams) {
        SCOPED_TRACE("from port " + std::to_string(source));
        EXPECT_EQ(tshark::CheckStream(packets), source == portA ? "1*9#" : "");
    }
    testkit::RemoveDir(dir);
}
