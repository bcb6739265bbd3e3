/*
 * Shows a small window with a looping bar until the work ends or the user cancels. The bar follows
 * a timer and not the real progress. Both endings destroy the window: reject signals the cancel
 * event and deletes it later, Finish fills the bar and deletes it at once.
 */
#include "language/dialogs/WaitDlg.h"

#include <Lobby.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "language/dialogs/DialogLook.h"
#include "platform/profile/ProfileStore.h"
#include "qtglue/ControlId.h"

using language::UiText;
using qtglue::WithId;

namespace {
constexpr int kStepMs = 400;
constexpr int kFull = 25;
}  // namespace

CWaitDlg::CWaitDlg() : QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    // The lobby client's waits stop early only when this reads 1.
    app_profile::WriteInt("Option", "WaitFlag", 0);
    qtglue::SetControlId(this, 1005);
    language::ApplyLook(this, "wait.title");
    auto* text = new QLabel(UiText("wait.text"), this);
    m_bar = WithId(new QProgressBar(this), 1012);
    m_bar->setRange(0, kFull);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    m_bar->setMinimumWidth(260);
    auto* cancel = WithId(new QPushButton(UiText("button.cancel"), this), 1019);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(m_bar);
    layout->addWidget(cancel, 0, Qt::AlignHCenter);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    m_timer = startTimer(kStepMs);
}

int CWaitDlg::Progress() const { return m_bar->value(); }

void CWaitDlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timer) return QDialog::timerEvent(event);
    const int next = m_bar->value() + 1;
    // From 25 the next step would be 26, which wraps to 0; a full round takes 26 ticks, or 10.4
    // seconds.
    m_bar->setValue(next > kFull ? 0 : next);
}

void CWaitDlg::reject() {
    CCancleEvent::SetCancleEvent();
    hide();
    // Cancel gets here from inside the button's own signal, so the deletion has to wait for the
    // event loop.
    deleteLater();
}

void CWaitDlg::Finish() {
    killTimer(m_timer);
    m_bar->setValue(kFull);
    // Draws immediately; a queued update would never show, because the thread sleeps and the
    // window is then deleted.
    m_bar->repaint();
    QThread::msleep(5);
    delete this;
}
