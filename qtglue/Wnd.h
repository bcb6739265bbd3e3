#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>

#include "platform/MessageTarget.h"

// A window as the rest of the system sees it: a widget together with its
// window-message target. What a window handle or a CWnd* stood for is a
// CWnd*. Posted messages travel as events to the widget's thread and are
// handled there in posting order; a message sent from that thread is
// handled at once, one sent from another thread waits for the widget's
// thread to handle it (so that thread must not be waiting for the sender).
class CWnd : public CMessageTarget {
public:
    using Handler = std::function<intptr_t(unsigned message, uintptr_t wParam, intptr_t lParam)>;

    // The handler runs on the widget's thread. The widget may be destroyed
    // before this object: messages for it are then dropped.
    CWnd(QWidget* widget, Handler handler);
    ~CWnd() override;

    QWidget* Widget() const { return m_widget.data(); }

    bool Post(unsigned message, uintptr_t wParam, intptr_t lParam) override;
    intptr_t Send(unsigned message, uintptr_t wParam, intptr_t lParam) override;

private:
    QPointer<QWidget> m_widget;
    QPointer<QObject> m_receiver;
    Handler m_handler;
};
