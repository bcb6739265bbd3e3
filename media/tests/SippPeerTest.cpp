#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/RTPSession.h"
#include "media/WaveIn.h"
#include "media/tests/TestKit.h"
#include "media/tests/WavFile.h"
#include "testkit/LoopbackPeer.h"

using namespace std::chrono_literals;

namespace {

constexpr int kSippSipPort = 5099;
constexpr int kSippMediaPort = 6000;  // sipp's first media port

// Just enough SIP to make sipp answer and start its media: INVITE with our
// media address, then ACK once the 200 OK is in.
bool PlaceCall(int ourMediaPort) {
    CLoopbackPeer sip;
    std::string sdp =
        "v=0\r\no=test 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio " +
        std::to_string(ourMediaPort) +
        " RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\n"
        "a=rtpmap:101 telephone-event/8000\r\n";
    std::string via = "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sip.Port());
    std::string head = "From: <sip:test@127.0.0.1>;tag=1\r\nCall-ID: media-test@127.0.0.1\r\n";
    std::string invite =
        "INVITE sip:sipp@127.0.0.1:" + std::to_string(kSippSipPort) + " SIP/2.0\r\n" + via +
        ";branch=z9hG4bK-media-1\r\n" + head +
        "To: <sip:sipp@127.0.0.1>\r\nCSeq: 1 INVITE\r\nContact: <sip:test@127.0.0.1:" +
        std::to_string(sip.Port()) +
        ">\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\nContent-Length: " +
        std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    std::string toLine;
    for (int attempt = 0; attempt < 10 && toLine.empty(); ++attempt) {
        sip.SendTo(kSippSipPort, std::vector<uint8_t>(invite.begin(), invite.end()));
        for (const auto& d : sip.Collect(500)) {
            std::string text(d.bytes.begin(), d.bytes.end());
            if (text.rfind("SIP/2.0 200", 0) != 0) continue;
            size_t p = text.find("\r\nTo:");
            if (p != std::string::npos)
                toLine = text.substr(p + 2, text.find("\r\n", p + 2) - p - 2);
        }
    }
    if (toLine.empty()) return false;
    std::string ack = "ACK sip:sipp@127.0.0.1:" + std::to_string(kSippSipPort) + " SIP/2.0\r\n" +
                      via + ";branch=z9hG4bK-media-2\r\n" + head + toLine +
                      "\r\nCSeq: 1 ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    sip.SendTo(kSippSipPort, std::vector<uint8_t>(ack.begin(), ack.end()));
    return true;
}

}  // namespace

// sipp answers, streams a u-law file with its rtp_stream and then plays a
// capture of RFC 2833 key packets: the stream plays into our output file
// sample for sample; the key packets arrive but play nothing.
TEST(MediaWithSipp, StreamIsPlayedAndTelephoneEventsAreNot) {
    std::string dir = testkit::TestDir("sipp");
    ASSERT_FALSE(dir.empty());
    wavfile::Write(dir + "/signal.wav", wavfile::Signal(3, 250, 3200, 7));
    ASSERT_EQ(
        std::system(("sox '" + dir + "/signal.wav' -e u-law -b 8 '" + dir + "/ulaw.wav'").c_str()),
        0);
    ASSERT_EQ(wavfile::ReadData(dir + "/ulaw.wav").size(), 24000u);
    // rtp_stream sends the file as it is, header included.
    std::string file = testkit::ReadText(dir + "/ulaw.wav");
    std::vector<uint8_t> codes(file.begin(), file.end());

    std::string source = std::getenv("TOVIRA_SOURCE_DIR") ? std::getenv("TOVIRA_SOURCE_DIR") : ".";
    std::string scenario = testkit::ReadText(source + "/media/tests/sipp/uas_stream.xml");
    ASSERT_FALSE(scenario.empty());
    scenario = testkit::ReplaceAll(scenario, "@STREAM@", dir + "/ulaw.wav");
    scenario = testkit::ReplaceAll(scenario, "@PCAP@", "/usr/share/sip-tester/dtmf_2833_1.pcap");
    testkit::WriteText(dir + "/uas.xml", scenario);

    auto session = std::make_unique<CRTPSession>();
    session->SetAudioBackends("null", "file:," + dir + "/played.wav");
    ASSERT_EQ(session->Init("127.0.0.1", 0, "127.0.0.1", kSippMediaPort), 0);
    ASSERT_EQ(session->Start(), 0);
    ASSERT_TRUE(session->WaitStarted(5000));

    // sipp's own -timeout does not end a retransmission storm: our limit.
    std::string cmd = "cd '" + dir +
                      "' && timeout 30 sipp -sf uas.xml -i 127.0.0.1 -mi 127.0.0.1 -p " +
                      std::to_string(kSippSipPort) + " -m 1 -nostdin -trace_err >sipp.out 2>&1";
    int sippResult = -1;
    std::thread sipp([&] { sippResult = std::system(cmd.c_str()); });
    std::this_thread::sleep_for(300ms);
    bool answered = PlaceCall(session->GetLocalPort());
    sipp.join();
    session->WaveIn()->SetResetWait(0);
    uint64_t bytes = session->GetBytesReceived();
    CRTPSession::EndCall(session);
    ASSERT_TRUE(answered) << testkit::ReadText(dir + "/sipp.out");
    EXPECT_EQ(sippResult, 0) << testkit::ReadText(dir + "/sipp.out");

    auto played = wavfile::Read(dir + "/played.wav");
    auto expected = testkit::Decoded(codes);
    long offset = testkit::Align(expected, played);
    ASSERT_GE(offset, 0) << "played " << played.size() << " samples, none of the stream's";
    ASSERT_EQ(offset, 0);
    // The file's samples, each one; sipp fills its last packet past the file's
    // end with bytes of its own.
    size_t firstAt = 0;
    std::vector<int16_t> fromFile(played.begin(),
                                  played.begin() + long(std::min(played.size(), expected.size())));
    EXPECT_EQ(testkit::Differences(expected, fromFile, 0, &firstAt), 0u)
        << "first difference at played sample " << firstAt;
    // Nothing past the stream's last packet: the key packets were not played ...
    EXPECT_EQ(played.size(), (expected.size() + 159) / 160 * 160);
    // ... though they arrived (16 bytes each after the stream's packets).
    EXPECT_GT(bytes, expected.size() / 160 * 172);
    testkit::RemoveDir(dir);
}
