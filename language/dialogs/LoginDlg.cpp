/*
 * Collects the user's number and password, or leads to registration instead. "Sign in" goes
 * through DoDataExchange, which checks the fields and brings the number to its stored form. The
 * other ways out call EndDialog directly, so they skip those checks and leave the text members as
 * they were. The caller fills the public members before DoModal and copies them back for result 1;
 * registration alone writes straight into the record.
 */
#include "language/dialogs/LoginDlg.h"

#include <Lobby.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

#include "language/core/ShellOpen.h"
#include "language/dialogs/DialogLook.h"
#include "language/dialogs/RegistrationDlg.h"
#include "language/dialogs/ShiftKeys.h"
#include "language/include/Language.h"
#include "qtglue/ButtonRow.h"
#include "qtglue/ControlId.h"
#include "qtglue/DataExchange.h"
#include "softwareid/SoftwareId.h"

using language::UiText;
using qtglue::WithId;

// The record is kept by pointer and must outlive the dialog, since OnMoreInfo writes to it.
CLoginDlg::CLoginDlg(CUserData* record, QWidget* parent) : CDialog(3000, parent), m_record(record) {
    language::ApplyLook(this, "signin.title");
    // White page, text drawn straight on it.
    setAutoFillBackground(true);
    QPalette page = palette();
    page.setColor(QPalette::Window, Qt::white);
    page.setColor(QPalette::WindowText, Qt::black);
    setPalette(page);

    // Controls in template order: each caption just before its field.
    auto* picture = WithId(new QLabel(this), 1010);
    picture->setPixmap(language::Picture("signin", devicePixelRatioF()));
    picture->setAlignment(Qt::AlignCenter);
    auto* uidCaption = new QLabel(UiText("signin.tnumber"), this);
    auto* uid = WithId(new QLineEdit(this), 1000);
    uid->setMaxLength(12);
    uidCaption->setBuddy(uid);
    auto* pwdCaption = new QLabel(UiText("signin.password"), this);
    auto* pwd = WithId(new QLineEdit(this), 1002);
    pwd->setMaxLength(16);
    pwd->setEchoMode(QLineEdit::Password);
    pwdCaption->setBuddy(pwd);
    auto* serverCaption = new QLabel(UiText("signin.server"), this);
    auto* server = WithId(new QLabel(this), 1014);
    auto* moreInfo = WithId(new QPushButton(UiText("signin.moreinfo"), this), 3);
    auto* moreInfoText = new QLabel(UiText("signin.moreinfo.text"), this);
    auto* ipConnect = WithId(new QPushButton(UiText("signin.ipconnect"), this), 1020);
    auto* ipConnectText = new QLabel(UiText("signin.ipconnect.text"), this);
    // Both parts of the row are hidden, yet the button is still created and connected below, so
    // showing it is enough to make it work.
    ipConnect->hide();
    ipConnectText->hide();
    auto* autoSignIn = WithId(new QCheckBox(UiText("signin.auto"), this), 1021);
    auto* buttons = qtglue::MakeButtonRow(
        this, {{UiText("signin.signin"), 1, QDialogButtonBox::AcceptRole, true},
               {UiText("button.cancel"), 2, QDialogButtonBox::RejectRole}});

    auto* fields = new QGridLayout;
    fields->addWidget(uidCaption, 0, 0);
    fields->addWidget(uid, 0, 1);
    fields->addWidget(pwdCaption, 1, 0);
    fields->addWidget(pwd, 1, 1);
    fields->addWidget(serverCaption, 2, 0);
    fields->addWidget(server, 2, 1);
    fields->setColumnStretch(1, 1);
    auto* moreRow = new QHBoxLayout;
    moreRow->addWidget(moreInfo);
    moreRow->addWidget(moreInfoText, 1);
    auto* ipRow = new QHBoxLayout;
    ipRow->addWidget(ipConnect);
    ipRow->addWidget(ipConnectText, 1);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 12, 16, 16);
    body->addLayout(fields);
    body->addWidget(autoSignIn);
    body->addLayout(moreRow);
    body->addLayout(ipRow);
    body->addWidget(buttons);
    auto* page_ = new QVBoxLayout(this);
    page_->setContentsMargins(0, 0, 0, 0);
    page_->addWidget(picture);
    page_->addLayout(body);
    // The window always takes the size its contents ask for, so longer texts in another language
    // widen it and the user cannot resize it.
    page_->setSizeConstraint(QLayout::SetFixedSize);

    ConnectButton(1, [this] { OnOK(); });
    ConnectButton(2, [this] { OnCancel(); });
    connect(moreInfo, &QPushButton::clicked, this, [this] { OnMoreInfo(); });
    connect(ipConnect, &QPushButton::clicked, this, [this] { OnIpConnect(); });
    CShiftKeys::Instance();  // from now on both Shift keys are told apart
}

// "0123-4567" first becomes "01234567"; its 8 digits start with 0, so 4 zeros go in front and give
// "000001234567". A number that starts with another digit keeps its length, and an empty text
// stays empty.
std::string CLoginDlg::NormaliseTNumber(const std::string& text) {
    std::string digits;
    for (const char c : text)
        if (c != '-') digits += c;
    if (!digits.empty() && digits[0] == '0' && digits.size() < 12)
        digits.insert(0, 12 - digits.size(), '0');
    return digits;
}

std::string CLoginDlg::SignUpAddress() {
    std::string page;
    ToviraLoadString(3002, page);
    const auto version = softwareid::CurrentProgramVersion();
    // Each version part is cut to one hexadecimal digit: 1.12.3 gives "1C3", and a part of 16
    // shows as 0. The buffer holds at most 63 characters of the query, and snprintf cuts off
    // anything beyond that.
    char query[64];
    std::snprintf(query, sizeof query, "?SID=%s&VER=%X%X%X", GetSID(), version.major % 16,
                  version.minor % 16, version.patch % 16);
    return page + query;
}

void CLoginDlg::DoDataExchange(CDataExchange* dx) {
    dx->Text(1000, m_strUID);
    dx->Text(1002, m_strPWD);
    dx->Text(1014, m_strServer);
    dx->Check(1021, m_nAuto);
    if (!dx->m_bSaveAndValidate) return;
    // The password is checked before the number, though its field comes second.
    DDV_NullChars(dx, 1002, m_strPWD, 5000);
    DDV_MinChars(dx, 1002, m_strPWD, 4, 5002);
    DDV_AlNumChars(dx, 1002, m_strPWD, 5003);
    DDV_DigitChars(dx, 1000, m_strUID, 5004);
    // The number is rewritten only after every check so far has passed.
    if (dx->Failed()) return;
    m_strUID = NormaliseTNumber(m_strUID);
    // The length is tested after the padding, otherwise a short number with a leading 0 would be
    // turned down. The padded form is in m_strUID only; the field still shows what was typed.
    DDV_JustChars(dx, 1000, m_strUID, 12, 5001);
}

// Reads the box directly, for the exits that do not run DoDataExchange. If the control is not
// found, m_nAuto keeps its value.
void CLoginDlg::RecordCheckBox() {
    if (auto* box = qobject_cast<QCheckBox*>(qtglue::FindControl(this, 1021)))
        m_nAuto = box->isChecked() ? 1 : 0;
}

// The choice about automatic sign-in survives a cancel, because OpenLoginDlg hands m_nAuto back
// whatever the result. The typed number and password are not read.
void CLoginDlg::OnCancel() {
    RecordCheckBox();
    EndDialog(2);
}

void CLoginDlg::OnIpConnect() {
    RecordCheckBox();
    EndDialog(7);
}

// Without Shift the sign-up page opens and this dialog stays up. With Shift the registration form
// runs on top, and cancelling it returns here with nothing changed in the record.
void CLoginDlg::OnMoreInfo() {
    if (!CShiftKeys::Instance().AnyHeld()) {
        language::ShellOpen(SignUpAddress());
        return;
    }
    CRegistrationDlg form(this);
    if (form.DoModal() != 1) return;
    form.CopyInto(*m_record);
    // Result 7 also stands for IP Connect, so this flag tells the two apart. It also stops
    // OpenLoginDlg from clearing the number and password after a result other than 1, which would
    // wipe what the form has just stored.
    m_nRegister = 1;
    EndDialog(7);
}
