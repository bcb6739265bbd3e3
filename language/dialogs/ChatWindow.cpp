/*
 * Keeps at most one chat dialog: closing it empties the QPointer, so the next Open builds another.
 */
#include "language/dialogs/ChatWindow.h"

CChatWindow::~CChatWindow() { delete m_window.data(); }

CChatDlg* CChatWindow::Open(QWidget* parent) {
    if (!m_window) {
        m_window = new CChatDlg(parent, &m_ownName, &m_owner);
        m_window->show();
    }
    m_window->raise();
    m_window->activateWindow();
    return m_window.data();
}
