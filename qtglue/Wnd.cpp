/*
 * Carries window messages to a widget's handler through a QObject that is a child of the widget.
 * Post wraps the message in an event for that receiver; Send calls the handler directly on the
 * widget's thread and otherwise blocks on a queued call. When the widget dies the receiver goes
 * with it and its QPointer turns null, after which Post returns false and Send returns 0.
 */
#include "qtglue/Wnd.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QWidget>

namespace {
const QEvent::Type kWindowMessageEvent = static_cast<QEvent::Type>(QEvent::User + 0x0400);

class CWindowMessageEvent : public QEvent {
public:
    CWindowMessageEvent(unsigned message, uintptr_t wParam, intptr_t lParam)
        : QEvent(kWindowMessageEvent), m_message(message), m_wParam(wParam), m_lParam(lParam) {}
    unsigned m_message;
    uintptr_t m_wParam;
    intptr_t m_lParam;
};

// Lives as a child of the widget, so it shares the widget's thread and
// goes with it; events still queued for it then go too.
class CMessageReceiver : public QObject {
public:
    CMessageReceiver(QObject* parent, const CWnd::Handler* handler)
        : QObject(parent), m_handler(handler) {}
    bool event(QEvent* e) override {
        // Other events must reach the base class: the queued call made by Send and a deferred
        // delete both arrive this way.
        if (e->type() != kWindowMessageEvent) return QObject::event(e);
        const auto* m = static_cast<CWindowMessageEvent*>(e);
        // The handler's result is dropped, since nobody waits for a posted message.
        if (m_handler && *m_handler) (*m_handler)(m->m_message, m->m_wParam, m->m_lParam);
        return true;
    }
    void Detach() { m_handler = nullptr; }

private:
    const CWnd::Handler* m_handler;
};
}  // namespace

// Members are built in declaration order, so the receiver gets the address of m_handler before
// that is constructed and only stores it.
CWnd::CWnd(QWidget* widget, Handler handler)
    : m_widget(widget),
      m_receiver(new CMessageReceiver(widget, &m_handler)),
      m_handler(std::move(handler)) {}

CWnd::~CWnd() {
    // No Post can be in progress once unregistered.
    Unregister();
    // Detach comes first because a receiver left to deleteLater outlives m_handler.
    if (m_receiver) {
        static_cast<CMessageReceiver*>(m_receiver.data())->Detach();
        if (m_receiver->thread() == QThread::currentThread())
            delete m_receiver.data();
        else
            m_receiver->deleteLater();
    }
}

bool CWnd::Post(unsigned message, uintptr_t wParam, intptr_t lParam) {
    QObject* receiver = m_receiver.data();
    if (!receiver) return false;
    QCoreApplication::postEvent(receiver, new CWindowMessageEvent(message, wParam, lParam));
    return true;
}

intptr_t CWnd::Send(unsigned message, uintptr_t wParam, intptr_t lParam) {
    QObject* receiver = m_receiver.data();
    if (!receiver || !m_handler) return 0;
    if (receiver->thread() == QThread::currentThread()) return m_handler(message, wParam, lParam);
    intptr_t result = 0;
    QMetaObject::invokeMethod(
        receiver,
        [this, &result, message, wParam, lParam] { result = m_handler(message, wParam, lParam); },
        Qt::BlockingQueuedConnection);
    return result;
}
