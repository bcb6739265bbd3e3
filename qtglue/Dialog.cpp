/*
 * Runs a numbered-template dialog on top of QDialog: the first show fills the controls, and OK
 * reads them back and closes only when no check failed. Both endings go through done(), which does
 * not call accept() or reject(), so OnOK and OnCancel are not entered again. Messages for Wnd()
 * arrive in the virtual OnMessage.
 */
#include "qtglue/Dialog.h"

#include <QAbstractButton>

#include "qtglue/ControlId.h"
#include "qtglue/DataExchange.h"

CDialog::CDialog(unsigned templateId, QWidget* parent)
    : QDialog(parent),
      m_templateId(templateId),
      m_wnd(std::make_unique<CWnd>(
          this, [this](unsigned m, uintptr_t w, intptr_t l) { return OnMessage(m, w, l); })) {
    qtglue::SetControlId(this, templateId);
}

CDialog::~CDialog() = default;

void CDialog::ConnectButton(unsigned id, std::function<void()> action) {
    // An unknown id, or a control that is not a button, connects nothing and is not reported.
    if (auto* button = qobject_cast<QAbstractButton*>(qtglue::FindControl(this, id)))
        QObject::connect(button, &QAbstractButton::clicked, this,
                         [action = std::move(action)] { action(); });
}

int CDialog::DoModal() { return exec(); }

bool CDialog::UpdateData(bool saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return !dx.Failed();
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnInitDialog() { UpdateData(false); }

void CDialog::OnOK() {
    if (UpdateData(true)) EndDialog(1);
}

void CDialog::OnCancel() { EndDialog(2); }

intptr_t CDialog::OnMessage(unsigned, uintptr_t, intptr_t) { return 0; }

void CDialog::showEvent(QShowEvent* event) {
    // The flag is set before the call, so a show event raised inside OnInitDialog does not fill
    // the controls again.
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}
