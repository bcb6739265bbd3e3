#pragma once
#include <QPointer>
#include <string>

#include "language/dialogs/ChatDlg.h"

class CWnd;

// The one chat window object of the process: its owner (the first opener,
// which receives the lines sent), the user's own name and the window
// itself, which the user may close and the next Open makes anew.
class CChatWindow {
public:
    explicit CChatWindow(CWnd* owner) : m_owner(owner) {}
    ~CChatWindow();
    CChatWindow(const CChatWindow&) = delete;
    CChatWindow& operator=(const CChatWindow&) = delete;

    // Shows the window (made anew when there is none) and brings it up.
    CChatDlg* Open(QWidget* parent);
    void SetOwnName(const std::string& name) { m_ownName = name; }

private:
    CWnd* m_owner;
    std::string m_ownName;
    QPointer<CChatDlg> m_window;
};
