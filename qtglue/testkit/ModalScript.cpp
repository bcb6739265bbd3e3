/*
 * Answers modal windows from a timer while the code under test sits in its nested event loop. On
 * queues steps, Start begins the polling, and each Poll either runs the next step on a matching
 * visible top window or adds to the time waited. The timers are bound to m_context, so they stop
 * when the script is destroyed.
 */
#include "qtglue/testkit/ModalScript.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "qtglue/ControlId.h"

namespace {
constexpr int kPollMs = 5;
}

CModalScript::CModalScript(int stepLimitMs) : m_stepLimitMs(stepLimitMs) {}

CModalScript::~CModalScript() = default;

CModalScript& CModalScript::On(const QString& objectName, std::function<void(QWidget*)> action) {
    m_steps.push_back({objectName, std::move(action)});
    return *this;
}

void CModalScript::Start() {
    QTimer::singleShot(kPollMs, &m_context, [this] { Poll(); });
}

void CModalScript::Poll() {
    // A fresh timer for every poll: an action runs nested modal loops, and
    // the next step must be able to run inside them.
    QTimer::singleShot(kPollMs, &m_context, [this] { Poll(); });
    QWidget* top = QApplication::activeModalWidget();
    if (!Done() && top && top->isVisible() && top->objectName() == m_steps[m_next].objectName) {
        m_waitedMs = 0;
        // The action is copied and m_next advanced before the call, because the action may open
        // another modal window whose step is then polled from inside it.
        auto action = m_steps[m_next++].action;
        action(top);
        return;
    }
    // Waiting for a step, or a modal window left open after the last one.
    if (Done() && !top) {
        m_waitedMs = 0;
        return;
    }
    m_waitedMs += kPollMs;
    // Time is counted in polls: with a limit of 10000 and 5 ms per poll, the 2000th waiting poll
    // still passes and the 2001st fails.
    if (m_waitedMs <= m_stepLimitMs) return;
    if (Done())
        ADD_FAILURE() << "modal window \"" << top->objectName().toStdString() << "\" left open";
    else
        ADD_FAILURE() << "no modal window \"" << m_steps[m_next].objectName.toStdString()
                      << "\" for step " << m_next
                      << " (top: " << (top ? top->objectName().toStdString() : "none") << ")";
    // Marking the script done keeps later polls from reporting the same missing step again.
    m_next = m_steps.size();
    m_waitedMs = 0;
    while (QWidget* w = QApplication::activeModalWidget()) w->close();
}

QString MessageBoxText(QWidget* box) {
    auto* messageBox = qobject_cast<QMessageBox*>(box);
    return messageBox ? messageBox->text() : QString();
}

void PressMessageBoxButton(QWidget* box, unsigned result) {
    auto* button = box->findChild<QAbstractButton*>(QString::number(result));
    ASSERT_NE(button, nullptr) << "no button for result " << result;
    button->click();
}

std::function<void(QWidget*)> AnswerMessageBox(QString* shown, unsigned result) {
    return [shown, result](QWidget* box) {
        if (shown) *shown = MessageBoxText(box);
        PressMessageBoxButton(box, result);
    };
}

void PressButton(QWidget* dialog, unsigned id) {
    auto* button = qobject_cast<QAbstractButton*>(qtglue::FindControl(dialog, id));
    ASSERT_NE(button, nullptr) << "no button " << id;
    button->click();
}

void TypeInto(QWidget* dialog, unsigned id, const QString& text) {
    auto* edit = qobject_cast<QLineEdit*>(qtglue::FindControl(dialog, id));
    ASSERT_NE(edit, nullptr) << "no edit " << id;
    edit->clear();
    // The text goes in as key events, so validators and edit signals act as they do for a user.
    QTest::keyClicks(edit, text);
}
