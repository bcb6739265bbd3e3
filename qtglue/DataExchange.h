#pragma once
#include <string>

class QWidget;

// Dialog data exchange: one pass that either fills a dialog's controls
// from its fields or reads them back and checks them. A check that fails
// marks the pass failed; from then on every transfer and check of the pass
// does nothing, so no later field is read, and the dialog stays open with
// the focus on the field in question.
class CDataExchange {
public:
    CDataExchange(QWidget* dialog, bool saveAndValidate);

    QWidget* const m_pDlgWnd;
    const bool m_bSaveAndValidate;  // true while reading back

    // The control with that id (none when there is no such control); it
    // becomes the field that a failure puts the focus on.
    QWidget* PrepareCtrl(unsigned id);
    QWidget* PreparedCtrl() const { return m_prepared; }

    // Ends the pass: the prepared field gets the focus (an edit field has
    // its text selected too).
    void Fail();
    bool Failed() const { return m_failed; }

    // Transfers between a control and a field, as UTF-8 text: line edits,
    // labels and text views; check boxes (0/1); combo and list boxes (the
    // chosen index, -1 for none).
    void Text(unsigned id, std::string& value);
    void Check(unsigned id, int& value);
    void ComboIndex(unsigned id, int& index);

private:
    QWidget* m_prepared = nullptr;
    bool m_failed = false;
};
