// The exported validators of dialog data exchange.
#include <QRegularExpression>
#include <QWidget>
#include <functional>

#include "language/core/MessageBox.h"
#include "language/include/Language.h"
#include "qtglue/ControlId.h"

namespace {

// The caption of a field as a message names it: the text of the control
// before it, without its mnemonic marks ("&", and a Japanese "(&X)").
std::string FieldLabel(CDataExchange* dx, unsigned control) {
    QWidget* field = qtglue::FindControl(dx->m_pDlgWnd, control);
    QString label = qtglue::ControlText(qtglue::PrecedingControl(dx->m_pDlgWnd, field));
    // The bracketed group has to go before the single "&": removing "&" first would turn "(&N)"
    // into "(N)", which the pattern no longer matches.
    static const QRegularExpression mnemonicGroup(R"(\(&[^)]\))");
    label.remove(mnemonicGroup);
    label.remove('&');
    return label.trimmed().toStdString();
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    for (size_t pos = text.find(what); pos != std::string::npos;
         pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
}

// The exchange fails even when message is 0 or its string can't be loaded; only the box is left
// out.
void Fail(CDataExchange* dx, unsigned control, unsigned message, const std::string& number = {}) {
    if (message != 0) {
        std::string text;
        if (ToviraLoadString(message, text)) {
            ReplaceAll(text, "%1", FieldLabel(dx, control));
            ReplaceAll(text, "%2", number);
            language::ShowMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
        }
    }
    dx->PrepareCtrl(control);
    dx->Fail();
}

// Validators act only while data is being saved, and after a first failure the later ones stay
// silent, so the user sees one message at a time.
bool Checking(CDataExchange* dx) { return dx && dx->m_bSaveAndValidate && !dx->Failed(); }

void CheckBytes(CDataExchange* dx, unsigned control, const std::string& value, unsigned message,
                const std::function<bool(unsigned char)>& allowed) {
    if (!Checking(dx)) return;
    // Stops at the first refused byte, so one value gives one message. An empty value passes;
    // DDV_NullChars is the check for that.
    for (const char c : value)
        if (!allowed(static_cast<unsigned char>(c))) return Fail(dx, control, message);
}

// Plain range tests do not depend on the locale, and they refuse every byte of a non-ASCII UTF-8
// character.
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsAlNum(unsigned char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsPrintable(unsigned char c) { return c >= ' ' && c <= '~'; }
}  // namespace

void DDV_NullChars(CDataExchange* dx, unsigned control, const std::string& value,
                   unsigned message) {
    if (Checking(dx) && value.empty()) Fail(dx, control, message);
}

void DDV_JustChars(CDataExchange* dx, unsigned control, const std::string& value, int count,
                   unsigned message) {
    // The length is in bytes, so a three-byte UTF-8 character counts as 3. A negative count is
    // compared as 0.
    if (Checking(dx) && value.size() != static_cast<size_t>(count < 0 ? 0 : count))
        Fail(dx, control, message, std::to_string(count));
}

void DDV_MinChars(CDataExchange* dx, unsigned control, const std::string& value, int count,
                  unsigned message) {
    // The size is compared as a signed number; as an unsigned one, a negative count would become
    // huge and refuse every value.
    if (Checking(dx) && static_cast<long long>(value.size()) < count)
        Fail(dx, control, message, std::to_string(count));
}

void DDV_SameChars(CDataExchange* dx, unsigned control, const std::string& value,
                   const std::string& other, unsigned message) {
    if (Checking(dx) && value != other) Fail(dx, control, message);
}

void DDV_AlNumChars(CDataExchange* dx, unsigned control, const std::string& value,
                    unsigned message) {
    CheckBytes(dx, control, value, message, IsAlNum);
}

void DDV_DigitChars(CDataExchange* dx, unsigned control, const std::string& value,
                    unsigned message) {
    CheckBytes(dx, control, value, message, IsDigit);
}

void DDV_PrintChars(CDataExchange* dx, unsigned control, const std::string& value,
                    unsigned message) {
    CheckBytes(dx, control, value, message, IsPrintable);
}

void DDV_TelChars(CDataExchange* dx, unsigned control, const std::string& value, unsigned message) {
    // Blanks and brackets are refused: "+12-34" passes, "(12) 34" does not.
    CheckBytes(dx, control, value, message, [](unsigned char c) {
        return IsDigit(c) || c == '#' || c == '*' || c == '+' || c == '-';
    });
}

void DDV_MailChars(CDataExchange* dx, unsigned control, const std::string& value,
                   unsigned message) {
    if (!Checking(dx)) return;
    // The loop is written out because a bad byte has to end the whole check; after CheckBytes the
    // position test below could fail the value a second time.
    for (const char c : value)
        if (!IsPrintable(static_cast<unsigned char>(c))) return Fail(dx, control, message);
    const size_t at = value.find('@');
    const size_t dot = value.rfind('.');
    if (at == std::string::npos || at == 0 || dot == std::string::npos || dot < at)
        Fail(dx, control, message);
}

void DDV_NoSelected(CDataExchange* dx, unsigned control, int index, unsigned message) {
    // Index 0 is a valid first entry; only a negative index means that nothing is selected.
    if (Checking(dx) && index < 0) Fail(dx, control, message);
}
