#pragma once
#include <QDialog>

class QProgressBar;

// The "Please wait..." window (template 1005): a top-most window without
// owner whose bar steps every 400 ms (0 to 25, then over again) while the
// lobby client works; its Cancel sets the lobby client's cancel event and
// closes the window. Made, shown and destroyed on the GUI thread.
class CWaitDlg : public QDialog {
public:
    CWaitDlg();

    // Fills the bar, lets it be seen for a moment, and destroys the window.
    void Finish();
    int Progress() const;

protected:
    void reject() override;  // Cancel, Escape and the close box
    void timerEvent(QTimerEvent* event) override;

private:
    QProgressBar* m_bar;
    int m_timer;
};
