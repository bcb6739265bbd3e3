#include "media/tests/SpokenCallFixture.h"
#include "testkit/TsharkReader.h"

using namespace std::chrono_literals;

// Speech from espeak-ng one way, a sox chirp the other, for 10 s: each side
// plays exactly the G.711 round trip of what the other captured, from the
// first packet on, without a gap.
TEST_F(SpokenCall, EachSidePlaysTheOtherSidesVoiceSampleForSample) {
    std::string dir = testkit::TestDir("spoken");
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(
        Shell("cd '" + dir +
              "' && espeak-ng -w speech.wav 'This is the caller speaking over a "
              "computer to computer call. Every sample that leaves the microphone should "
              "come out of the far loudspeaker exactly as the codec shaped it, with nothing "
              "lost and nothing repeated along the way.' && "
              "sox speech.wav -r 8000 -c 1 -b 16 a_in.wav silence 1 0.01 1% && "
              "sox -n -r 8000 -c 1 -b 16 b_in.wav synth 12 sine 200-3400 vol 0.6"));
    CMediaOnDevices mediaA("file:" + dir + "/a_in.wav,", "file:," + dir + "/a_out.wav");
    CMediaOnDevices mediaB("file:" + dir + "/b_in.wav,", "file:," + dir + "/b_out.wav");
    StartEngines(mediaA, mediaB);
    Talk(10s);
    EXPECT_EQ(mediaA.created, 1);
    EXPECT_EQ(mediaB.created, 1);
    // u-law at 50 packets of 172 bytes a second is 67.2 kbit/s; the rate is
    // taken from the media session's creation, a little before the talk.
    EXPECT_GT(rateA, 55.0);
    EXPECT_LT(rateA, 68.0);
    EXPECT_GT(rateB, 55.0);
    EXPECT_LT(rateB, 68.0);

    const struct {
        const char* direction;
        std::string captured, played;
    } directions[] = {
        {"caller to callee", dir + "/a_in.wav", dir + "/b_out.wav"},
        {"callee to caller", dir + "/b_in.wav", dir + "/a_out.wav"},
    };
    for (const auto& d : directions) {
        SCOPED_TRACE(d.direction);
        auto expected = testkit::RoundTrip(wavfile::Read(d.captured));
        auto played = wavfile::Read(d.played);
        ASSERT_GE(expected.size(), 10u * 8000);
        EXPECT_GE(played.size(), 9u * 8000);
        long offset = testkit::Align(expected, played, 160);
        ASSERT_GE(offset, 0) << "the first played block is not in the captured signal";
        EXPECT_EQ(offset, 0) << "the first packets did not reach the far side";
        size_t firstAt = 0;
        EXPECT_EQ(testkit::Differences(expected, played, size_t(offset), &firstAt), 0u)
            << "first difference at played sample " << firstAt;
    }
    testkit::RemoveDir(dir);
}

// tshark on a 10 s call between two engines (null devices): about 50 RTP
// packets a second each way, none lost, no interval over 25 ms, and the keys
// pressed on each side decode as sent.
TEST_F(SpokenCall, TsharkSeesBothStreamsCompleteAndEvenAndTheKeys) {
    std::string dir = testkit::TestDir("call-tshark");
    ASSERT_FALSE(dir.empty());
    CMediaOnDevices mediaA("null", "null");
    CMediaOnDevices mediaB("null", "null");
    StartEngines(mediaA, mediaB);
    // Media ports are chosen per call; watch the whole even range.
    tshark::CCapture capture(dir, 0, 0);
    ASSERT_TRUE(capture.Running()) << capture.Log();
    Talk(10s, [&] {
        std::this_thread::sleep_for(3s);
        ASSERT_NE(mediaA.last, nullptr);
        ASSERT_NE(mediaB.last, nullptr);
        portsA = mediaA.last->GetLocalPort();
        portsB = mediaB.last->GetLocalPort();
        EXPECT_EQ(mediaA.last->SendTones("2580"), 0);
        EXPECT_EQ(mediaB.last->SendTones("*#"), 0);
    });
    ASSERT_TRUE(capture.Finish());
    auto streams = tshark::Decode(capture.Pcap(), portsA, portsB);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(tshark::CheckStream(streams[portsA]), "2580");
    EXPECT_EQ(tshark::CheckStream(streams[portsB]), "*#");
    testkit::RemoveDir(dir);
}
