/*
 * Feeds hand-made RTP datagrams to the receiver and looks at the blocks that reach a fake playback
 * device. Most tests call Decode directly; one goes through the record pool, where a record is
 * taken, filled, queued and then handled by DecodeQueued. The receiver writes into a CWaveOut that
 * the fixture opens on the fake, so its limited buffers decide what is played and what is lost.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media/G711.h"
#include "media/RTPPacket.h"
#include "media/RTPReceiver.h"
#include "media/WaveOut.h"
#include "media/tests/FakeAudio.h"

namespace {

// Builds a 12-byte RTP header followed by payload bytes that all hold the same code. Only the
// first two header bytes vary, since they carry version, padding, CSRC count, marker and payload
// type; sequence, timestamp and SSRC stay zero.
std::vector<uint8_t> Packet(uint8_t b0, uint8_t b1, int payload, uint8_t code = 0x10) {
    std::vector<uint8_t> p(12 + payload, code);
    p[0] = b0;
    p[1] = b1;
    for (int i = 2; i < 12; ++i) p[i] = 0;
    return p;
}

class ReceiverFixture : public ::testing::Test {
protected:
    // The raw pointer is taken before the device moves into the output, which owns it from then
    // on. Eight buffers of 320 bytes hold 160 samples of 16 bits each, so one 20 ms packet fills
    // one buffer.
    void SetUp() override {
        auto device = std::make_unique<CFakeOutput>();
        fake = device.get();
        ASSERT_EQ(out.Open(8, 320, std::move(device)), 1);
        receiver = std::make_unique<CRTPReceiver>(&out);
    }
    CFakeOutput* fake = nullptr;
    CWaveOut out;
    // Declared after the output it points to, so it is destroyed first.
    std::unique_ptr<CRTPReceiver> receiver;
};

}  // namespace

TEST_F(ReceiverFixture, OnlyVersion2ULawWithoutPaddingOrCsrcIsPlayed) {
    struct Case {
        const char* what;
        uint8_t b0, b1;
        CRTPReceiver::Result expected;
    } cases[] = {
        {"u-law", 0x80, 0x00, CRTPReceiver::kPlayed},
        {"u-law with marker", 0x80, 0x80, CRTPReceiver::kPlayed},
        {"version 1", 0x40, 0x00, CRTPReceiver::kIgnored},
        {"padding bit", 0xA0, 0x00, CRTPReceiver::kIgnored},
        {"two CSRC entries", 0x82, 0x00, CRTPReceiver::kIgnored},
        {"payload type 8", 0x80, 0x08, CRTPReceiver::kIgnored},
        {"telephone event 101", 0x80, 0x65, CRTPReceiver::kIgnored},
        {"comfort noise 13", 0x80, 0x0D, CRTPReceiver::kAccepted},
        {"payload type 19", 0x80, 0x13, CRTPReceiver::kAccepted},
    };
    uint64_t played = 0;
    for (const auto& c : cases) {
        auto p = Packet(c.b0, c.b1, 160);
        EXPECT_EQ(receiver->Decode(p.data(), static_cast<int>(p.size())), c.expected) << c.what;
        if (c.expected == CRTPReceiver::kPlayed) ++played;
    }
    // Packets that are merely accepted must add no block either, so just the two u-law cases count
    // here.
    EXPECT_EQ(fake->Blocks().size(), played);
}

TEST_F(ReceiverFixture, PayloadsAreDecodedAcrossBufferBoundaries) {
    // 100 + 100 + 120 codes fill exactly two buffers of 160 samples.
    std::vector<uint8_t> all;
    for (int n : {100, 100, 120}) {
        auto p = Packet(0x80, 0x00, n);
        // The codes run on from packet to packet and wrap after 255, so a lost or swapped part
        // would show. The second packet is split: 60 codes complete the first buffer and 40 start
        // the second, which the 120 of the third packet fill.
        for (int i = 0; i < n; ++i) p[12 + i] = static_cast<uint8_t>(all.size() + i);
        all.insert(all.end(), p.begin() + 12, p.end());
        receiver->Decode(p.data(), static_cast<int>(p.size()));
    }
    std::vector<int16_t> expected(all.size());
    DecodeULaw(all.data(), expected.data(), static_cast<int>(all.size()));
    EXPECT_EQ(fake->Samples(), expected);
}

TEST_F(ReceiverFixture, WithoutAFreePlaybackBufferTheSoundIsDropped) {
    auto p = Packet(0x80, 0x00, 160);
    // Eight packets use up the eight buffers and the ninth finds none, so its 160 samples are
    // counted as lost. Once Played hands one buffer back, the next packet is played as the ninth
    // block.
    for (int i = 0; i < 9; ++i) receiver->Decode(p.data(), static_cast<int>(p.size()));
    EXPECT_EQ(fake->Blocks().size(), 8u);
    EXPECT_EQ(receiver->SamplesLost(), 160u);
    fake->Played(1);
    receiver->Decode(p.data(), static_cast<int>(p.size()));
    EXPECT_EQ(fake->Blocks().size(), 9u);
}

TEST_F(ReceiverFixture, AShortDatagramStopsThisPassAndTheRestFollowNextPass) {
    auto voice = Packet(0x80, 0x00, 160);
    // The middle datagram is a bare header without payload. The first pass plays one block, meets
    // it and returns -1; the third datagram stays queued until the second pass, which returns 0.
    const int lengths[] = {160 + 12, 12, 160 + 12};
    for (int length : lengths) {
        CReceiveRecord* r = receiver->TakeFreeRecord();
        ASSERT_NE(r, nullptr);
        std::copy(voice.begin(), voice.begin() + length, r->data);
        r->length = length;
        receiver->QueueRecord(r);
    }
    EXPECT_EQ(receiver->DecodeQueued(), -1);
    EXPECT_EQ(fake->Blocks().size(), 1u);
    EXPECT_EQ(receiver->DecodeQueued(), 0);
    EXPECT_EQ(fake->Blocks().size(), 2u);
    // Every record went back to the pool.
    int free = 0;
    // Draining the pool until it yields null shows that the short record was given back as well as
    // the played ones.
    std::vector<CReceiveRecord*> taken;
    while (CReceiveRecord* r = receiver->TakeFreeRecord()) taken.push_back(r), ++free;
    EXPECT_EQ(free, CRTPReceiver::kRecords);
}

TEST(RTPReceiver, WithoutAPlaybackDeviceNothingIsReadPastTheDatagram) {
    CWaveOut closed;  // never opened: the receiving direction stays silent
    CRTPReceiver receiver(&closed);
    // The vector holds exactly 12 header bytes and one code, so reading one byte more would leave
    // the allocation. With the output closed, Decode still reports kPlayed, but the single sample
    // counts as lost.
    std::vector<uint8_t> p = {0x80, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
    EXPECT_EQ(receiver.Decode(p.data(), 13), CRTPReceiver::kPlayed);
    EXPECT_EQ(receiver.SamplesLost(), 1u);
    EXPECT_EQ(receiver.Decode(p.data(), 12), CRTPReceiver::kTooShort);
    EXPECT_EQ(receiver.Decode(p.data(), 0), CRTPReceiver::kTooShort);
}
