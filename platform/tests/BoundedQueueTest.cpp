/*
 * Fills and empties a three-place pointer queue several times, checking order, refusal when full
 * and null when empty.
 */
#include <gtest/gtest.h>

#include "platform/BoundedQueue.h"

TEST(BoundedQueue, RingKeepsOrderThroughWrapAndRefusesWhenFull) {
    int items[4] = {0, 1, 2, 3};
    CBoundedQueue<int> q(3);
    EXPECT_EQ(q.Get(), nullptr);
    EXPECT_EQ(q.Peek(), nullptr);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(q.Put(&items[0]), 0);
        ASSERT_EQ(q.Put(&items[1]), 0);
        ASSERT_EQ(q.Put(&items[2]), 0);
        // The refused fourth pointer must leave the three queued ones untouched, as the reads
        // below confirm.
        EXPECT_EQ(q.Put(&items[3]), -1);
        EXPECT_EQ(q.Peek(), &items[0]);
        EXPECT_EQ(q.Get(), &items[0]);
        EXPECT_EQ(q.Get(), &items[1]);
        EXPECT_EQ(q.Get(), &items[2]);
        EXPECT_EQ(q.Get(), nullptr);
    }
}
