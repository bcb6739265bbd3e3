/*
 * Keeps one flag for each Shift key by watching the application's events; eventFilter is the only
 * place that changes the flags, and the query methods just read them.
 */
#include "language/dialogs/ShiftKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

CShiftKeys& CShiftKeys::Instance() {
    static CShiftKeys* tracker = new CShiftKeys;  // lives with the application
    return *tracker;
}

// The application object must exist before the first call of Instance, since it becomes the parent
// and carries the filter.
CShiftKeys::CShiftKeys() : QObject(QCoreApplication::instance()) {
    QCoreApplication::instance()->installEventFilter(this);
}

bool CShiftKeys::AnyHeld() const {
    // Qt's own state also covers a Shift key pressed before this tracker was installed.
    return m_left || m_right || (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier);
}

bool CShiftKeys::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Shift && !key->isAutoRepeat()) {
            const bool pressed = type == QEvent::KeyPress;
            if (key->nativeScanCode() == kLeftShiftScanCode) m_left = pressed;
            if (key->nativeScanCode() == kRightShiftScanCode) m_right = pressed;
        } else if (!(key->modifiers() & Qt::ShiftModifier)) {
            m_left = m_right = false;
        }
    } else if (type == QEvent::MouseButtonPress) {
        if (!(static_cast<QMouseEvent*>(event)->modifiers() & Qt::ShiftModifier))
            m_left = m_right = false;
    }
    // The base class returns false, so the watched events still reach their targets.
    return QObject::eventFilter(watched, event);
}
