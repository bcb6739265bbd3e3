/*
 * Asks for a new password twice and hands it back only when both entries pass. The constructor
 * builds the two hidden-text fields and wires the buttons. DoDataExchange then copies between the
 * fields and the two public strings, and on the way out checks them. The caller reads m_strNew
 * after DoModal has returned 1.
 */
#include "language/dialogs/ChangePasswordDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "language/dialogs/DialogLook.h"
#include "language/include/Language.h"
#include "qtglue/ButtonRow.h"
#include "qtglue/ControlId.h"
#include "qtglue/DataExchange.h"

using language::UiText;
using qtglue::WithId;

namespace {
QLineEdit* PasswordEdit(QWidget* parent, unsigned id) {
    auto* edit = WithId(new QLineEdit(parent), id);
    edit->setMaxLength(16);
    edit->setEchoMode(QLineEdit::Password);
    edit->setMinimumWidth(200);
    return edit;
}

// Both fields get the same three checks, each with its own message number. Together with the limit
// of 16 in PasswordEdit, an accepted password has 4 to 16 characters.
void CheckPassword(CDataExchange* dx, unsigned control, const std::string& value) {
    DDV_NullChars(dx, control, value, 5000);
    DDV_MinChars(dx, control, value, 4, 5002);
    DDV_AlNumChars(dx, control, value, 5003);
}
}  // namespace

CChangePasswordDlg::CChangePasswordDlg(QWidget* parent) : CDialog(1004, parent) {
    language::ApplyLook(this, "password.title");
    auto* grid = new QGridLayout(this);
    auto* newCaption = new QLabel(UiText("password.new"), this);
    auto* newEdit = PasswordEdit(this, 1011);
    auto* againCaption = new QLabel(UiText("password.again"), this);
    auto* againEdit = PasswordEdit(this, 1003);
    newCaption->setBuddy(newEdit);
    againCaption->setBuddy(againEdit);
    grid->addWidget(newCaption, 0, 0);
    grid->addWidget(newEdit, 0, 1);
    grid->addWidget(againCaption, 1, 0);
    grid->addWidget(againEdit, 1, 1);
    auto* buttons = qtglue::MakeButtonRow(
        this, {{UiText("password.confirm"), 1, QDialogButtonBox::AcceptRole, true},
               {UiText("button.cancel"), 2, QDialogButtonBox::RejectRole}});
    grid->addWidget(buttons, 2, 0, 1, 2);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    ConnectButton(1, [this] { OnOK(); });
    ConnectButton(2, [this] { OnCancel(); });
}

void CChangePasswordDlg::DoDataExchange(CDataExchange* dx) {
    dx->Text(1011, m_strNew);
    dx->Text(1003, m_strAgain);
    // When the members are being loaded into the fields nothing is checked, since both strings
    // start out empty and would fail.
    if (!dx->m_bSaveAndValidate) return;
    CheckPassword(dx, 1011, m_strNew);
    CheckPassword(dx, 1003, m_strAgain);
    // The comparison is charged to the second field, 1003, as the repeat is the one taken to be
    // mistyped.
    DDV_SameChars(dx, 1003, m_strAgain, m_strNew, 5006);
}
