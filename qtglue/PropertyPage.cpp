/*
 * Gives a sheet's page the same exchange cycle as a dialog: the first show fills the controls, and
 * leaving the page reads and checks them. A failed check makes OnKillActive return false. OnOK and
 * OnCancel do nothing by default, so a page that needs work done at closing must override them.
 */
#include "qtglue/PropertyPage.h"

#include "qtglue/ControlId.h"
#include "qtglue/DataExchange.h"

CPropertyPage::CPropertyPage(unsigned templateId, const QString& title, QWidget* parent)
    : QWidget(parent),
      m_templateId(templateId),
      m_title(title),
      m_wnd(std::make_unique<CWnd>(
          this, [this](unsigned m, uintptr_t w, intptr_t l) { return OnMessage(m, w, l); })) {
    qtglue::SetControlId(this, templateId);
}

CPropertyPage::~CPropertyPage() = default;

bool CPropertyPage::UpdateData(bool saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return !dx.Failed();
}

bool CPropertyPage::OnSetActive() { return true; }
bool CPropertyPage::OnKillActive() { return UpdateData(true); }
void CPropertyPage::OnOK() {}
void CPropertyPage::OnCancel() {}
void CPropertyPage::DoDataExchange(CDataExchange*) {}
void CPropertyPage::OnInitDialog() { UpdateData(false); }
intptr_t CPropertyPage::OnMessage(unsigned, uintptr_t, intptr_t) { return 0; }

void CPropertyPage::showEvent(QShowEvent* event) {
    if (!m_initialised) {
        // Set first, so that a show event nested in OnInitDialog does not fill the page twice.
        m_initialised = true;
        OnInitDialog();
    }
    QWidget::showEvent(event);
}
