#pragma once
#include <QDialog>
#include <QSize>
#include <memory>
#include <string>

#include "qtglue/Wnd.h"

class CChatView;
class QLineEdit;

// The chat window (template 162): the transcript (1010) on top, the input
// line (1005, at most 128 characters) and "Send" (1009, the default button)
// below. A modeless window owned by the main window that never becomes
// smaller than it was made; the transcript grows with it. Its close box
// destroys it.
class CChatDlg : public QDialog {
public:
    // ownName and owner are read at every line sent; owner may be none.
    CChatDlg(QWidget* parent, const std::string* ownName, CWnd* const* owner);
    ~CChatDlg() override;

    CWnd* Wnd() { return m_wnd.get(); }
    void AppendMessage(const std::string& speaker, const std::string& text);
    void OnSend();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void reject() override { close(); }  // Escape closes like the close box

private:
    const std::string* m_ownName;
    CWnd* const* m_owner;
    CChatView* m_view;
    QLineEdit* m_input;
    QSize m_initialSize;
    std::unique_ptr<CWnd> m_wnd;
};
