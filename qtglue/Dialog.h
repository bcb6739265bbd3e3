#pragma once
#include <QDialog>
#include <functional>
#include <memory>

#include "qtglue/Wnd.h"

class CDataExchange;

// A dialog made from a numbered template: the template id is the dialog's
// object name, its controls carry their own ids. Results follow the
// original convention: 1 (OK), 2 (Cancel) or any number the dialog ends
// with; Escape and the close box mean Cancel.
class CDialog : public QDialog {
public:
    CDialog(unsigned templateId, QWidget* parent);
    ~CDialog() override;

    unsigned TemplateId() const { return m_templateId; }
    CWnd* Wnd() { return m_wnd.get(); }

    // Runs the dialog modally and returns its result.
    int DoModal();
    // Fills the controls (false) or reads and checks them (true); false
    // when a check failed.
    bool UpdateData(bool saveAndValidate);
    void EndDialog(int result) { done(result); }
    // Runs action when the push button with that control id is clicked.
    void ConnectButton(unsigned id, std::function<void()> action);

protected:
    virtual void DoDataExchange(CDataExchange* dx);
    // Called once, when the dialog is first shown; fills the controls.
    virtual void OnInitDialog();
    // Default: read and check the controls, then end with 1.
    virtual void OnOK();
    // Default: end with 2.
    virtual void OnCancel();
    // Window messages sent or posted to Wnd(), on the GUI thread.
    virtual intptr_t OnMessage(unsigned message, uintptr_t wParam, intptr_t lParam);

    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }
    void showEvent(QShowEvent* event) override;

private:
    unsigned m_templateId;
    bool m_initialised = false;
    std::unique_ptr<CWnd> m_wnd;
};
