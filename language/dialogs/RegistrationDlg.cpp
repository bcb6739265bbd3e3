/*
 * Builds the registration form, moves its contents between the controls and the members, and hands
 * the result to a user record. The constructor creates the controls under numeric ids;
 * DoDataExchange uses the same ids to fill or read the members and, when reading, to validate
 * them. The date parts are read last, in the order year, month, day, because the highest valid day
 * depends on the other two. CopyInto checks no ranges itself, so it belongs after an exchange that
 * succeeded.
 */
#include "language/dialogs/RegistrationDlg.h"

#include <Lobby.h>

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>

#include "language/core/MessageBox.h"
#include "language/dialogs/Countries.h"
#include "language/dialogs/DialogLook.h"
#include "language/dialogs/ShiftKeys.h"
#include "language/include/Language.h"
#include "language/strings/LanguageTables.h"
#include "qtglue/ButtonRow.h"
#include "qtglue/ControlId.h"
#include "qtglue/DataExchange.h"

using language::UiText;
using qtglue::WithId;

namespace {
// The limit counts characters, while the DDV_ validators count bytes; the two agree for ASCII
// input.
QLineEdit* Edit(QWidget* parent, unsigned id, int limit) {
    auto* edit = WithId(new QLineEdit(parent), id);
    edit->setMaxLength(limit);
    return edit;
}

// Needs a month from 1 to 12. The calendar type handles leap years: February gives 29 for 2000 but
// 28 for 1900.
int DaysInMonth(int year, int month) {
    using namespace std::chrono;
    const year_month_day_last last{std::chrono::year(year) /
                                   std::chrono::month(static_cast<unsigned>(month)) /
                                   std::chrono::last};
    return static_cast<int>(static_cast<unsigned>(last.day()));
}

// Days since 30 December 1899.
double OleDate(int year, int month, int day) {
    using namespace std::chrono;
    // Counted in whole days, so 1 January 1900 gives 2. A day the month lacks would roll over into
    // the next month (30 February 2001 into 2 March), which is why DoDataExchange limits the day
    // first.
    const sys_days date{std::chrono::year(year) / std::chrono::month(static_cast<unsigned>(month)) /
                        std::chrono::day(static_cast<unsigned>(day))};
    const sys_days epoch{std::chrono::year(1899) / December / 30};
    return static_cast<double>((date - epoch).count());
}
}  // namespace

CRegistrationDlg::CRegistrationDlg(QWidget* parent) : CDialog(1000, parent) {
    language::ApplyLook(this, "registration.title");
    // Sampled once: the answer sets the visibility below and later decides in DoDataExchange
    // whether the T-number is validated or emptied, so releasing Shift afterwards changes nothing.
    m_tnumberShown = CShiftKeys::Instance().BothHeld();
    // The date order text doubles as the switch for the name order; anything but exactly "YMD"
    // puts the first name before the last.
    const bool japanese = UiText("registration.dateorder") == "YMD";

    auto* grid = new QGridLayout(this);
    int row = 0;
    // The lambda advances row through its reference capture; code that adds a row without it has
    // to advance row too, or the next row lands on top.
    auto addRow = [&](QLabel* caption, QWidget* field) {
        caption->setBuddy(field);
        grid->addWidget(caption, row, 0);
        grid->addWidget(field, row, 1, 1, 2);
        ++row;
    };

    // Controls in template order: each caption just before its field.
    auto* uidCaption = new QLabel(UiText("registration.tnumber"), this);
    // The limit of 12 matches the exact length that DDV_JustChars demands for this field.
    auto* uid = Edit(this, 1000, 12);
    auto* uidHint = new QLabel(UiText("registration.tnumber.hint"), this);
    addRow(uidCaption, uid);
    grid->addWidget(uidHint, row++, 1, 1, 2);
    // The hidden controls still exist, so the exchange of control 1000 needs no branch; the layout
    // reserves no space for them.
    uidCaption->setVisible(m_tnumberShown);
    uid->setVisible(m_tnumberShown);
    uidHint->setVisible(m_tnumberShown);

    addRow(new QLabel(UiText("registration.nick"), this), Edit(this, 1006, 64));
    addRow(new QLabel(UiText("registration.mail"), this), Edit(this, 1004, 64));
    auto* countryCaption = new QLabel(UiText("registration.country"), this);
    auto* country = WithId(new QComboBox(this), 3003);
    for (const auto& name : language::Countries(language::CurrentLanguage()))
        country->addItem(QString::fromStdString(name));
    // Adding the first item to an empty combo box selects it, so the selection is cleared after
    // the loop, in line with the -1 that m_nCCD starts with.
    country->setCurrentIndex(-1);
    country->setMaxVisibleItems(16);
    addRow(countryCaption, country);
    addRow(new QLabel(UiText("registration.zip"), this), Edit(this, 1008, 7));
    // Family name first in Japanese.
    if (japanese) {
        addRow(new QLabel(UiText("registration.last"), this), Edit(this, 1002, 64));
        addRow(new QLabel(UiText("registration.first"), this), Edit(this, 1003, 64));
    } else {
        addRow(new QLabel(UiText("registration.first"), this), Edit(this, 1003, 64));
        addRow(new QLabel(UiText("registration.last"), this), Edit(this, 1002, 64));
    }
    addRow(new QLabel(UiText("registration.tel"), this), Edit(this, 1007, 32));

    auto* birthCaption = new QLabel(UiText("registration.birthday"), this);
    auto* date = new QWidget(this);
    auto* dateRow = new QHBoxLayout(date);
    dateRow->setContentsMargins(0, 0, 0, 0);
    const QString order = UiText("registration.dateorder");
    // One edit field per letter of the order: "YMD" gives 1010, 1011, 1012 from left to right,
    // "MDY" gives 1011, 1012, 1010. The ids follow the meaning and not the position, so reading
    // the date does not depend on the language.
    for (int i = 0; i < order.size(); ++i) {
        if (i > 0) dateRow->addWidget(new QLabel("/", date));
        QLineEdit* part = nullptr;
        if (order[i] == 'Y') part = Edit(date, 1010, 4);
        if (order[i] == 'M') part = Edit(date, 1011, 2);
        if (order[i] == 'D') part = Edit(date, 1012, 2);
        if (!part) continue;
        // Room for one digit more than the field accepts, measured in its own font, plus 12
        // pixels.
        part->setFixedWidth(
            part->fontMetrics().horizontalAdvance(order[i] == 'Y' ? "00000" : "000") + 12);
        // A caption has a single buddy, so it takes the leftmost part, whichever that is in this
        // language.
        if (i == 0) birthCaption->setBuddy(part);
        dateRow->addWidget(part);
    }
    dateRow->addWidget(new QLabel(UiText("registration.dateformat"), date));
    dateRow->addStretch(1);
    grid->addWidget(birthCaption, row, 0);
    grid->addWidget(date, row++, 1, 1, 2);

    auto* buttons =
        qtglue::MakeButtonRow(this, {{UiText("button.ok"), 1, QDialogButtonBox::AcceptRole, true},
                                     {UiText("button.cancel"), 2, QDialogButtonBox::RejectRole}});
    grid->addWidget(buttons, row, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(1, 260);
    // Ties the window to the size its contents ask for, so the user cannot resize it.
    grid->setSizeConstraint(QLayout::SetFixedSize);

    ConnectButton(1, [this] { OnOK(); });
    ConnectButton(2, [this] { OnCancel(); });
}

// The value is assigned before the range check, so after a false it can hold the rejected number;
// callers must go by the result.
bool CRegistrationDlg::ReadDatePart(CDataExchange* dx, unsigned control, int& value, int low,
                                    int high) {
    auto* edit = qobject_cast<QLineEdit*>(dx->PrepareCtrl(control));
    if (!edit) return true;
    const QString text = edit->text().trimmed();
    bool ok = true;
    // An empty field and a typed "0" both give 0 with ok still true, and so both count as not
    // given. Text such as "1a" clears ok.
    value = text.isEmpty() ? 0 : text.toInt(&ok);
    std::string message;
    if (!ok) {
        message = language::Text("ddv.integer");
    } else if (value != 0 && (value < low || value > high)) {
        message = language::Text("ddv.range");
        // Each translation of this text has to contain both %1 and %2, because each is located and
        // replaced here. A day of 30 in February 2001 names 1 and 28.
        message.replace(message.find("%1"), 2, std::to_string(low));
        message.replace(message.find("%2"), 2, std::to_string(high));
    }
    if (message.empty()) return true;
    language::ShowMessageBox(message, MB_OK | MB_ICONEXCLAMATION);
    dx->Fail();
    return false;
}

void CRegistrationDlg::DoDataExchange(CDataExchange* dx) {
    dx->Text(1000, m_strUID);
    dx->Text(1006, m_strNIC);
    dx->Text(1004, m_strMIL);
    dx->ComboIndex(3003, m_nCCD);
    dx->Text(1008, m_strZIP);
    dx->Text(1003, m_strFNM);
    dx->Text(1002, m_strLNM);
    dx->Text(1007, m_strTEL);
    // Up to here the calls serve both directions; the rest runs only when the dialog is read back.
    if (!dx->m_bSaveAndValidate) return;
    if (m_tnumberShown)
        DDV_JustChars(dx, 1000, m_strUID, 12, 5001);
    else
        m_strUID.clear();
    // A validator does nothing after an earlier failure of the same reading, so this order decides
    // which message appears: an empty mail address gets 5000, a malformed one 5006. The telephone
    // number and both names may stay empty.
    DDV_NullChars(dx, 1006, m_strNIC, 5000);
    DDV_NullChars(dx, 1004, m_strMIL, 5000);
    DDV_NullChars(dx, 1008, m_strZIP, 5000);
    DDV_MailChars(dx, 1004, m_strMIL, 5006);
    DDV_TelChars(dx, 1007, m_strTEL, 5006);
    DDV_NoSelected(dx, 3003, m_nCCD, 5007);
    // ReadDatePart does not look at earlier failures, so without this exit a second message box
    // could follow the first.
    if (dx->Failed()) return;
    if (!ReadDatePart(dx, 1010, m_nYear, 1900, 2100)) return;
    if (!ReadDatePart(dx, 1011, m_nMonth, 1, 12)) return;
    // A day the month does not have cannot be stored as a date.
    const int lastDay = m_nYear > 0 && m_nMonth > 0 ? DaysInMonth(m_nYear, m_nMonth) : 31;
    // Without a year or a month the limit stays 31. The result can be ignored because nothing
    // follows and dx keeps the failure.
    ReadDatePart(dx, 1012, m_nDay, 1, lastDay);
}

void CRegistrationDlg::CopyInto(CUserData& record) const {
    record.m_strUID = m_strUID;
    record.m_strNIC = m_strNIC;
    record.m_strMIL = m_strMIL;
    record.m_nCCD = m_nCCD;
    record.m_strZIP = m_strZIP;
    record.m_strFNM = m_strFNM;
    record.m_strLNM = m_strLNM;
    record.m_strTEL = m_strTEL;
    // An incomplete date leaves the birth date in the record as it was; it is not cleared.
    if (m_nYear != 0 && m_nMonth != 0 && m_nDay != 0)
        record.m_dtBTH = OleDate(m_nYear, m_nMonth, m_nDay);
}
