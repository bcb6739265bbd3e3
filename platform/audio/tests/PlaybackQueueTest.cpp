/*
 * Exercises the queue between whoever writes blocks and the device that takes samples at its own
 * pace. Put adds a block or says why not, Take fills a buffer across block borders and reports how
 * many blocks it finished, and Drop empties the queue and returns how many blocks were waiting.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/audio/AudioDevice.h"
#include "platform/audio/PlaybackQueue.h"

using audio::CPlaybackQueue;
using audio::kBlockSamples;

TEST(PlaybackQueue, PlaysBlocksInOrderAcrossTheirBordersThenSilence) {
    CPlaybackQueue queue(4);
    std::vector<int16_t> a(kBlockSamples), b(100);
    std::iota(a.begin(), a.end(), int16_t{1});
    std::iota(b.begin(), b.end(), int16_t{1000});
    std::string why;
    ASSERT_TRUE(queue.Put(a.data(), kBlockSamples, &why));
    ASSERT_TRUE(queue.Put(b.data(), 100, &why));

    std::vector<int16_t> out(kBlockSamples, -1);
    int finished = -1;
    EXPECT_EQ(queue.Take(out.data(), 100, &finished), 100);  // most of a
    EXPECT_EQ(finished, 0);
    // 60 samples of a are left and b has 100, which fill the 160 exactly. Both blocks end in this
    // call, so finished is 2.
    EXPECT_EQ(queue.Take(out.data(), kBlockSamples, &finished),
              kBlockSamples);  // rest of a, all of b
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(out[0], a[100]);
    EXPECT_EQ(out[60], b[0]);
    EXPECT_EQ(out[159], b[99]);

    ASSERT_TRUE(queue.Put(a.data(), 40, &why));
    // Filled with -1 so that the zeros checked below must have been written by Take.
    out.assign(kBlockSamples, -1);
    EXPECT_EQ(queue.Take(out.data(), kBlockSamples, &finished), 40);  // starved after 40
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(out[39], a[39]);
    EXPECT_EQ(out[40], 0);
    EXPECT_EQ(out[159], 0);
}

TEST(PlaybackQueue, RefusesBadBlocksAndAFullRingAndDropsWhatIsQueued) {
    CPlaybackQueue queue(2);
    // One sample longer than a block, so the oversized Put still points at real memory.
    std::vector<int16_t> block(kBlockSamples + 1, 5);
    std::string why;
    EXPECT_FALSE(queue.Put(block.data(), 0, &why));
    EXPECT_NE(why.find("1 to 160 samples, not 0"), std::string::npos) << why;
    EXPECT_FALSE(queue.Put(block.data(), kBlockSamples + 1, &why));
    EXPECT_FALSE(queue.Put(nullptr, 10, &why));
    EXPECT_TRUE(queue.Put(block.data(), kBlockSamples, &why));
    EXPECT_TRUE(queue.Put(block.data(), kBlockSamples, &why));
    EXPECT_FALSE(queue.Put(block.data(), kBlockSamples, &why));
    EXPECT_NE(why.find("queue full"), std::string::npos) << why;

    int finished = 0;
    std::vector<int16_t> out(kBlockSamples);
    queue.Take(out.data(), 10, &finished);  // a block begun counts as queued
    EXPECT_EQ(queue.Drop(), 2);
    // Each block is handed back once, so a second Drop finds nothing.
    EXPECT_EQ(queue.Drop(), 0);
    EXPECT_EQ(queue.Take(out.data(), kBlockSamples, &finished), 0);
    EXPECT_TRUE(queue.Put(block.data(), kBlockSamples, &why));
}
