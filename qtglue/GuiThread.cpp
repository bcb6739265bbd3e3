/*
 * Runs or queues work on the thread of the application object, which serves as the receiver of the
 * queued calls.
 */
#include "qtglue/GuiThread.h"

#include <QCoreApplication>
#include <QThread>

namespace qtglue {

bool IsGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

bool RunOnGuiThread(const std::function<void()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    // A blocking queued call to the caller's own thread would deadlock, so the work runs directly
    // here.
    if (app->thread() == QThread::currentThread()) {
        work();
        return true;
    }
    // The reference to work stays valid because the caller is blocked until it has run.
    return QMetaObject::invokeMethod(
        app, [&work] { work(); }, Qt::BlockingQueuedConnection);
}

bool PostToGuiThread(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    return QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace qtglue
