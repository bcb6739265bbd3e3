#pragma once
#include <QWidget>
#include <memory>

#include "platform/Export.h"
#include "qtglue/Wnd.h"

class CDataExchange;

// One page of a property sheet (the options sheet of the program): a
// widget made from a numbered template (its object name), with a title for
// its tab. The sheet calls OnSetActive when the page comes to the front,
// OnKillActive before leaving it (false keeps the page), and OnOK or
// OnCancel when the sheet closes. Exported with default visibility because
// pages of the dialogs library derive from it.
class TOVIRA_EXPORT CPropertyPage : public QWidget {
public:
    CPropertyPage(unsigned templateId, const QString& title, QWidget* parent = nullptr);
    ~CPropertyPage() override;

    unsigned TemplateId() const { return m_templateId; }
    QString Title() const { return m_title; }
    CWnd* Wnd() { return m_wnd.get(); }

    bool UpdateData(bool saveAndValidate);

    virtual bool OnSetActive();
    virtual bool OnKillActive();
    virtual void OnOK();
    virtual void OnCancel();

protected:
    virtual void DoDataExchange(CDataExchange* dx);
    // Called once, when the page is first shown; fills the controls.
    virtual void OnInitDialog();
    virtual intptr_t OnMessage(unsigned message, uintptr_t wParam, intptr_t lParam);
    void showEvent(QShowEvent* event) override;

private:
    unsigned m_templateId;
    QString m_title;
    bool m_initialised = false;
    std::unique_ptr<CWnd> m_wnd;
};
