/*
 * Drives the sender without threads or sockets, with the clock passed in as plain numbers. Voice
 * blocks and key presses are queued, and TakeNext writes at most one finished packet per call, or
 * returns 0 when nothing may go out. RunSlots plays this out over a run of 20 ms slots, and the
 * tests compare the resulting bytes with the RTP layout, the timing rules and the limits of the
 * pools.
 */
#include <gtest/gtest.h>

#include <vector>

#include "media/G711.h"
#include "media/RTPPacket.h"
#include "media/RTPSender.h"

namespace {

constexpr uint32_t kSsrc = 0x11223344;
// Session start in milliseconds. It is not 0, so that a timestamp computed without subtracting the
// start comes out wrong.
constexpr uint32_t kStart = 1000;

// One outgoing packet; the accessors read the sequence number at byte 2 and the timestamp at byte
// 4 of the RTP header.
struct Sent {
    std::vector<uint8_t> bytes;
    uint16_t Sequence() const { return rtp::Get16(&bytes[2]); }
    uint32_t Timestamp() const { return rtp::Get32(&bytes[4]); }
};

// Queues one block per 20 ms slot and takes what goes out in each slot.
std::vector<Sent> RunSlots(CRTPSender& sender, int slots, uint32_t firstCapture,
                           int toneAtSlot = -1, int toneEvent = 5) {
    std::vector<Sent> sent;
    std::vector<int16_t> block(160);
    uint32_t nextSend = kStart;
    // Each slot queues its voice block before the optional key press, then asks for a packet 20 ms
    // after the capture time. The next send time is moved to 5 ms after the current one, well
    // before the following slot, so the send gap never holds a packet back here. A tone slot of -1
    // matches no slot.
    for (int s = 0; s < slots; ++s) {
        for (int i = 0; i < 160; ++i) block[i] = static_cast<int16_t>((s * 160 + i) * 8);
        uint32_t capture = firstCapture + 20 * s;
        EXPECT_TRUE(sender.QueueVoice(block.data(), 160, capture));
        if (s == toneAtSlot) {
            EXPECT_TRUE(sender.QueueToneJob(toneEvent, 10));
        }
        uint8_t out[CVoicePacket::kCapacity];
        uint32_t now = capture + 20;
        int n = sender.TakeNext(now, kStart, nextSend, out);
        EXPECT_GT(n, 0) << "slot " << s;
        if (n <= 0) continue;
        nextSend = now + 5;
        sent.push_back({std::vector<uint8_t>(out, out + n)});
    }
    return sent;
}

}  // namespace

TEST(RTPSender, VoicePacketsCarryHeaderSequenceTimestampAndULaw) {
    CRTPSender sender(kSsrc, kStart);
    auto sent = RunSlots(sender, 3, kStart + 100);
    ASSERT_EQ(sent.size(), 3u);
    for (size_t i = 0; i < sent.size(); ++i) {
        const auto& p = sent[i].bytes;
        ASSERT_EQ(p.size(), 172u);
        EXPECT_EQ(p[0], 0x80);
        EXPECT_EQ(p[1], 0x00);
        EXPECT_EQ(sent[i].Sequence(), 1 + i);
        // First: (capture - start) * 8; then +160 per packet.
        EXPECT_EQ(sent[i].Timestamp(), 800 + 160 * i);
        EXPECT_EQ(rtp::Get32(&p[8]), kSsrc);
        std::vector<int16_t> samples(160);
        for (int k = 0; k < 160; ++k) samples[k] = static_cast<int16_t>((i * 160 + k) * 8);
        std::vector<uint8_t> codes(160);
        EncodeULaw(samples.data(), codes.data(), 160);
        EXPECT_TRUE(std::equal(codes.begin(), codes.end(), p.begin() + 12));
    }
}

TEST(RTPSender, AKeyPressReplacesFourVoiceSlotsWithTelephoneEvents) {
    CRTPSender sender(kSsrc, kStart);
    auto sent = RunSlots(sender, 7, kStart + 40, /*toneAtSlot=*/1, /*event=*/5);
    ASSERT_EQ(sent.size(), 7u);
    // Byte 1 is payload type 101, with the marker bit on the first packet: 0x80 + 101 = 0xE5. The
    // duration grows from 0xA0 = 160 to 0x140 = 320 samples, and the third packet repeats 320 with
    // the end bit set on volume 10, giving 0x8A. The fourth is a header alone.
    const std::vector<uint8_t> expected[4] = {
        {0x80, 0xE5, 0, 2, 0, 0, 0x01, 0xE0, 0x11, 0x22, 0x33, 0x44, 5, 0x0A, 0x00, 0xA0},
        {0x80, 0x65, 0, 3, 0, 0, 0x01, 0xE0, 0x11, 0x22, 0x33, 0x44, 5, 0x0A, 0x01, 0x40},
        {0x80, 0x65, 0, 4, 0, 0, 0x01, 0xE0, 0x11, 0x22, 0x33, 0x44, 5, 0x8A, 0x01, 0x40},
        {0x80, 0x65, 0, 5, 0, 0, 0x01, 0xE0, 0x11, 0x22, 0x33, 0x44},
    };
    // All four carry the timestamp of the first voice packet they replaced
    // (slot 1: 320 + 160).
    EXPECT_EQ(sent[0].bytes[1], 0x00);  // voice before the key
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sent[1 + i].bytes, expected[i]) << "tone packet " << i;
    // Voice resumes with the next sequence number and its own timestamp.
    EXPECT_EQ(sent[5].bytes[1], 0x00);
    // The four tone packets used sequence numbers 2 to 5. Timestamps follow the capture clock
    // instead, so slot 5 carries 320 + 800 = 1120 although the tone packets all stayed at 480.
    EXPECT_EQ(sent[5].Sequence(), 6);
    EXPECT_EQ(sent[5].Timestamp(), 320 + 5 * 160u);
}

TEST(RTPSender, NothingGoesOutBeforeItsDueTimeOrTheSendGap) {
    CRTPSender sender(kSsrc, kStart);
    std::vector<int16_t> block(160);
    uint8_t out[CVoicePacket::kCapacity];
    // The same block is tried three times: a refused TakeNext leaves it in the queue, so it still
    // goes out as 12 + 160 = 172 bytes once both its capture time and the end of the send gap are
    // reached.
    ASSERT_TRUE(sender.QueueVoice(block.data(), 160, kStart + 60));
    EXPECT_EQ(sender.TakeNext(kStart + 59, kStart, kStart, out), 0);       // not yet due
    EXPECT_EQ(sender.TakeNext(kStart + 60, kStart, kStart + 65, out), 0);  // gap not over
    EXPECT_EQ(sender.TakeNext(kStart + 65, kStart, kStart + 65, out), 172);
    EXPECT_EQ(sender.TakeNext(kStart + 90, kStart, kStart, out), 0);  // queue empty
    // A block captured just before the session's start is due at once, not
    // a clock wrap away.
    ASSERT_TRUE(sender.QueueVoice(block.data(), 160, kStart - 10));
    // Unsigned, 990 - 1000 is 4294967286, which a plain comparison would take for a time far
    // ahead.
    EXPECT_EQ(sender.TakeNext(kStart + 100, kStart, kStart + 100, out), 172);
}

TEST(RTPSender, FullPoolsDropBlocksAndHoldBackKeyPresses) {
    CRTPSender sender(kSsrc, kStart);
    std::vector<int16_t> block(160);
    for (int i = 0; i < CRTPSender::kVoicePackets; ++i) {
        ASSERT_TRUE(sender.QueueVoice(block.data(), 160, kStart));
    }
    EXPECT_FALSE(sender.QueueVoice(block.data(), 160, kStart));
    // Each key press takes four tone packets at once, so a quarter of the pool's size is the
    // number of presses that fit. A press beyond that is refused, and the caller learns of it from
    // the result.
    for (int i = 0; i < CRTPSender::kTonePackets / 4; ++i) ASSERT_TRUE(sender.QueueToneJob(1, 10));
    EXPECT_FALSE(sender.QueueToneJob(2, 10));
    uint8_t out[CVoicePacket::kCapacity];
    EXPECT_GT(sender.TakeNext(kStart + 20, kStart, kStart, out), 0);
    // One slot going out is enough to free a voice packet, even with key presses waiting.
    EXPECT_TRUE(sender.QueueVoice(block.data(), 160, kStart));
}
