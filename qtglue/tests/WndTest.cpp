/*
 * Checks message delivery and the hand-over of work between a worker and the GUI thread that runs
 * the tests. The handler made by RecordInto writes down each message with its thread and answers
 * with wParam plus lParam. Recorder has no lock, because the handler and the checks both run on
 * the GUI thread. Queued calls get through only while a test runs the event loop in qWaitFor or
 * qWait.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <thread>
#include <vector>

#include "qtglue/GuiThread.h"
#include "qtglue/Wnd.h"

namespace {

struct Recorder {
    std::vector<unsigned> messages;
    std::vector<bool> onGuiThread;
};

CWnd::Handler RecordInto(Recorder& r) {
    return [&r](unsigned m, uintptr_t w, intptr_t l) -> intptr_t {
        r.messages.push_back(m);
        r.onGuiThread.push_back(qtglue::IsGuiThread());
        return static_cast<intptr_t>(w) + l;
    };
}

TEST(Wnd, MessagesPostedFromAWorkerArriveOnTheWidgetsThreadInOrder) {
    QWidget widget;
    Recorder r;
    CWnd wnd(&widget, RecordInto(r));
    std::thread worker([&] {
        for (unsigned m = 1; m <= 50; ++m) ASSERT_TRUE(PostMessage(&wnd, 3000 + m, 0, 0));
    });
    // Joining before the loop runs works because posting does not wait: the 50 messages stay
    // queued until qWaitFor.
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.messages.size() == 50; }, 5000));
    for (unsigned i = 0; i < 50; ++i) {
        EXPECT_EQ(r.messages[i], 3001 + i);
        EXPECT_TRUE(r.onGuiThread[i]);
    }
}

TEST(Wnd, SendFromAWorkerWaitsForTheResultWhileSendOnTheGuiThreadIsDirect) {
    QWidget widget;
    Recorder r;
    CWnd wnd(&widget, RecordInto(r));
    EXPECT_EQ(SendMessage(&wnd, 1141, 5, 6), 11);
    ASSERT_EQ(r.messages.size(), 1u);

    // The value -1 means no answer yet; the expected answer is 1 + 2 = 3, so the two cannot be
    // confused.
    std::atomic<intptr_t> result{-1};
    std::thread worker([&] { result = SendMessage(&wnd, 1144, 1, 2); });
    // The GUI thread keeps its event loop running while the worker waits.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.load() != -1; }, 5000));
    // Joining before the loop had run would deadlock, with the worker waiting for this thread.
    worker.join();
    EXPECT_EQ(result.load(), 3);
    ASSERT_EQ(r.messages.size(), 2u);
    EXPECT_TRUE(r.onGuiThread[1]);
}

TEST(Wnd, MessagesForAGoneWidgetOrTargetAreDropped) {
    Recorder r;
    auto* widget = new QWidget;
    auto wnd = std::make_unique<CWnd>(widget, RecordInto(r));
    ASSERT_TRUE(PostMessage(wnd.get(), 1, 0, 0));
    delete widget;  // the queued message goes with it
    EXPECT_FALSE(PostMessage(wnd.get(), 2, 0, 0));
    // A handled message would have answered 1 + 1 = 2, so 0 shows that the handler did not run.
    EXPECT_EQ(SendMessage(wnd.get(), 3, 1, 1), 0);
    CWnd* gone = wnd.get();
    wnd.reset();
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_FALSE(PostMessage(gone, 4, 0, 0));
    // Gives an event that was kept by mistake time to arrive before the check.
    QTest::qWait(20);
    EXPECT_TRUE(r.messages.empty());
}

TEST(GuiThread, WorkHandedOverFromAWorkerRunsOnTheGuiThreadAndIsWaitedFor) {
    std::atomic<bool> ranOnGui{false};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        EXPECT_FALSE(qtglue::IsGuiThread());
        EXPECT_TRUE(qtglue::RunOnGuiThread([&] { ranOnGui = qtglue::IsGuiThread(); }));
        returned = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, 5000));
    worker.join();
    EXPECT_TRUE(ranOnGui.load());
}

}  // namespace
