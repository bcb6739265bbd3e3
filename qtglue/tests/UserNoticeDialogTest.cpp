/*
 * Raises one notice on the GUI thread and one on a worker, with a modal script pressing OK on each
 * box.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <atomic>
#include <thread>

#include "platform/UserNotice.h"
#include "qtglue/UserNoticeDialog.h"
#include "qtglue/testkit/ModalScript.h"

namespace {

TEST(UserNoticeDialog, ANoticeIsShownOnTheGuiThreadAndAWorkerDoesNotWaitForIt) {
    qtglue::InstallUserNoticeDialog();
    std::vector<QString> shown;
    auto close = [&](QWidget* box) {
        shown.push_back(qobject_cast<QMessageBox*>(box)->text());
        qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
    };
    CModalScript script;
    script.On("notice", close).On("notice", close);
    script.Start();
    ShowUserNotice("The SIP port is in use");  // waits for the user here
    // The call came back only after its box was closed, so the first text is already recorded.
    ASSERT_EQ(shown.size(), 1u);

    std::atomic<bool> returned{false};
    std::thread worker([&] {
        ShowUserNotice("No sound device");
        returned = true;
    });
    // No event loop runs on this thread during the join, so a worker that waited for its box would
    // hang here.
    worker.join();
    EXPECT_TRUE(returned.load());  // before the box was even made
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == 2; }, 5000));
    EXPECT_EQ(shown[0], "The SIP port is in use");
    EXPECT_EQ(shown[1], "No sound device");
    // Removes the handler, which would otherwise stay installed after this test.
    SetUserNoticeHandler({});
}

}  // namespace
