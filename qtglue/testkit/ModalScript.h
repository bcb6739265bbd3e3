#pragma once
#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

// Drives the modal windows that a call under test opens and waits in. Each
// step waits for the top modal window to be the one with the given object
// name (a dialog's template id, "messagebox" for a message box), then acts
// on it: fills fields, presses a button. Steps run in order while the call
// sits in its modal loop. A step that waits longer than the time limit
// fails the test and closes every modal window, so a test never hangs.
class CModalScript {
public:
    explicit CModalScript(int stepLimitMs = 10000);
    ~CModalScript();
    CModalScript(const CModalScript&) = delete;
    CModalScript& operator=(const CModalScript&) = delete;

    CModalScript& On(const QString& objectName, std::function<void(QWidget*)> action);
    // Starts watching; the script runs from the event loop.
    void Start();

    bool Done() const { return m_next == m_steps.size(); }
    // Keeps watching after the last step: a modal window left open longer
    // than the limit fails the test too.
    size_t StepsRun() const { return m_next; }

private:
    struct Step {
        QString objectName;
        std::function<void(QWidget*)> action;
    };
    void Poll();

    std::vector<Step> m_steps;
    size_t m_next = 0;
    int m_stepLimitMs;
    int m_waitedMs = 0;
    QObject m_context;
};

// The text shown by a message box, or an empty text for another widget.
QString MessageBoxText(QWidget* box);
// Presses the button of a message box that answers with this result
// (IDOK, IDCANCEL, ...: its object name).
void PressMessageBoxButton(QWidget* box, unsigned result);
// A step's action for a message box: keeps its text in *shown (when
// given) and presses the button of that result.
std::function<void(QWidget*)> AnswerMessageBox(QString* shown, unsigned result);
// Presses the push button with that control id.
void PressButton(QWidget* dialog, unsigned id);
// Replaces the text of the line edit with that control id, as typed.
void TypeInto(QWidget* dialog, unsigned id, const QString& text);
