/*
 * Moves values between a dialog's controls and the caller's variables, in the direction fixed at
 * construction. Each transfer looks up its control through PrepareCtrl, which remembers it so that
 * a later Fail can focus it. A control that is not found leaves the variable unchanged.
 */
#include "qtglue/DataExchange.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>

#include "qtglue/ControlId.h"

CDataExchange::CDataExchange(QWidget* dialog, bool saveAndValidate)
    : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}

QWidget* CDataExchange::PrepareCtrl(unsigned id) {
    QWidget* control = qtglue::FindControl(m_pDlgWnd, id);
    // An unknown id keeps the earlier field prepared, so a Fail after it would focus that one.
    if (control) m_prepared = control;
    return control;
}

void CDataExchange::Fail() {
    m_failed = true;
    if (!m_prepared) return;
    m_prepared->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(m_prepared)) edit->selectAll();
}

void CDataExchange::Text(unsigned id, std::string& value) {
    if (m_failed) return;
    QWidget* control = PrepareCtrl(id);
    if (!control) return;
    if (m_bSaveAndValidate) {
        QString text;
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            text = edit->text();
        else
            text = qtglue::ControlText(control);
        // A control of a kind ControlText does not know gives an empty text, which still
        // overwrites value.
        value = text.toStdString();
        return;
    }
    const QString text = QString::fromStdString(value);
    // Filling covers fewer kinds than reading: a combo box's text can be read back but is not set
    // here.
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(text);
    else if (auto* view = qobject_cast<QTextEdit*>(control))
        view->setPlainText(text);
}

void CDataExchange::Check(unsigned id, int& value) {
    if (m_failed) return;
    auto* box = qobject_cast<QAbstractButton*>(PrepareCtrl(id));
    if (!box) return;
    // Any nonzero value checks the box but reads back as 1, so 5 returns as 1.
    if (m_bSaveAndValidate)
        value = box->isChecked() ? 1 : 0;
    else
        box->setChecked(value != 0);
}

void CDataExchange::ComboIndex(unsigned id, int& index) {
    if (m_failed) return;
    auto* combo = qobject_cast<QComboBox*>(PrepareCtrl(id));
    if (!combo) return;
    if (m_bSaveAndValidate)
        index = combo->currentIndex();
    else
        combo->setCurrentIndex(index);
}
