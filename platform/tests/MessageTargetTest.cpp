/*
 * Posts messages to targets owned by the test, partly from other threads, and checks what arrives.
 * The cases cover order per sender, calls on a destroyed target, waiting with a limit, and a queue
 * whose handle can be waited on.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/MessageTarget.h"
#include "platform/QueuedTarget.h"
#include "platform/RecordingTarget.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

TEST(MessageTarget, EachSendersMessagesArriveInPostingOrder) {
    CRecordingTarget target;
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostMessage(&target, WM_USER + t, i, 0));
        });
    }
    for (auto& s : senders) s.join();
    // Senders may interleave freely, so order is judged for each one: the message number tells the
    // thread, and next holds the wParam due from it.
    int next[kThreads] = {};
    for (int n = 0; n < kThreads * kEach; ++n) {
        auto m = target.Next(1000);
        ASSERT_TRUE(m);
        const int t = static_cast<int>(m->message - WM_USER);
        EXPECT_EQ(m->wParam, static_cast<uintptr_t>(next[t]++));
    }
    EXPECT_FALSE(target.Next(10));
}

TEST(MessageTarget, AGoneTargetIsNoWindowAndTakesNoMessages) {
    HWND gone;
    {
        CRecordingTarget target;
        gone = &target;
        EXPECT_TRUE(IsWindow(gone));
    }
    // The pointer now dangles, so these calls have to recognise a dead target without following
    // it.
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_FALSE(PostMessage(gone, WM_CLOSE, 0, 0));
    EXPECT_EQ(SendMessage(gone, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(IsWindow(nullptr));
}

TEST(MessageTarget, WaitForGivesUpAfterItsLimit) {
    CRecordingTarget target;
    PostMessage(&target, 3124, 0, 0);
    // A message is already there, but with another number, so the wait must run out its 50 ms.
    EXPECT_FALSE(target.WaitFor(3144, 50));
    std::thread later([&] {
        Sleep(20);
        PostMessage(&target, 3144, 1, 2);
    });
    auto m = target.WaitFor(3144, 5000);
    later.join();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->lParam, 2);
    // Waiting for 3144 did not discard 3124; both stay recorded.
    EXPECT_EQ(target.All().size(), 2u);
}

// A windowless program waits on the queued target's handle beside its
// other inputs: readable exactly while something is queued.
TEST(QueuedTarget, ItsHandleIsReadableWhileMessagesWait) {
    CQueuedTarget target;
    ASSERT_GE(target.WaitHandle(), 0);
    EXPECT_EQ(WaitReadable(target.WaitHandle(), 0), 0);
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) PostMessage(&target, WM_USER, static_cast<uintptr_t>(i), -i);
    });
    int next = 0;
    while (next < 100) {
        ASSERT_EQ(WaitReadable(target.WaitHandle(), 2000), 1) << "a posted message wakes the owner";
        // One wake may stand for several messages, so the queue is emptied before the next wait.
        while (auto m = target.Take()) {
            EXPECT_EQ(m->wParam, static_cast<uintptr_t>(next));
            EXPECT_EQ(m->lParam, -next);
            ++next;
        }
    }
    poster.join();
    EXPECT_FALSE(target.Take());
    EXPECT_EQ(WaitReadable(target.WaitHandle(), 0), 0) << "drained: nothing wakes the owner";
}
