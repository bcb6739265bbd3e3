/*
 * Runs the DDV_ checks against a live dialog and compares both the message box text and the pass
 * or fail result with what is expected. Small factories bind the value under test into a Check,
 * the fixture builds the dialog and runs one Check per data exchange, and the tests feed it a
 * table of cases, a pass in the filling direction and the Japanese wording. The messages name the
 * field by its caption, so the label, the thread locale and the control ids from the fixture all
 * bear on the expected texts.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <functional>

#include "language/include/Language.h"
#include "platform/ThreadLocale.h"
#include "qtglue/ControlId.h"
#include "qtglue/testkit/ModalScript.h"

namespace {

using Check = std::function<void(CDataExchange*, unsigned control, unsigned message)>;

struct Case {
    const char* name;
    Check check;
    // Handed to the check unchanged; 0 asks for a failure without a box.
    unsigned message;
    const char* expected;  // the message shown; "" fails silently; nullptr passes
};

// The value is captured by copy, so the check can still run when the arguments that built the
// table row are gone.
Check Null(std::string v) {
    return [v](CDataExchange* dx, unsigned c, unsigned m) { DDV_NullChars(dx, c, v, m); };
}
Check Just(std::string v, int n) {
    return [v, n](CDataExchange* dx, unsigned c, unsigned m) { DDV_JustChars(dx, c, v, n, m); };
}
Check Min(std::string v, int n) {
    return [v, n](CDataExchange* dx, unsigned c, unsigned m) { DDV_MinChars(dx, c, v, n, m); };
}
Check Same(std::string v, std::string o) {
    return [v, o](CDataExchange* dx, unsigned c, unsigned m) { DDV_SameChars(dx, c, v, o, m); };
}
// The rules passed in here share one signature, so a function pointer is enough to choose between
// them.
Check Bytes(void (*ddv)(CDataExchange*, unsigned, const std::string&, unsigned), std::string v) {
    return [ddv, v](CDataExchange* dx, unsigned c, unsigned m) { ddv(dx, c, v, m); };
}
Check Chosen(int index) {
    return [index](CDataExchange* dx, unsigned c, unsigned m) { DDV_NoSelected(dx, c, index, m); };
}

// A dialog read back: the field under test after its caption, then a
// second field that a failure must leave unread.
class Validators : public ::testing::Test {
protected:
    // The expected texts in the table are English, so the locale is fixed before any check runs.
    // The widgets are children of m_dialog, which deletes them, so the raw pointers need no
    // cleanup.
    void SetUp() override {
        SetThreadLocale(LOCALE_ENGLISH_US);
        m_caption = new QLabel("&Password", &m_dialog);
        m_field = new QLineEdit("typed", &m_dialog);
        qtglue::SetControlId(m_field, 1002);
        auto* later = new QLineEdit(&m_dialog);
        qtglue::SetControlId(later, 1003);
        m_dialog.show();
    }
    // Undoes a language switch made by a test, so that it does not reach the next one.
    void TearDown() override { SetThreadLocale(0); }

    // The text of the box the check showed ("" for none) and whether the
    // reading failed.
    std::pair<std::string, bool> Run(const Check& check, unsigned message, bool reading = true) {
        QString shown;
        CModalScript script;
        script.On("messagebox", AnswerMessageBox(&shown, IDOK));
        // The script has to be running before the check is called: a message box is modal and
        // would hold the test until something answers it.
        script.Start();
        // Focus is taken away first, so that finding it on the field afterwards proves the check
        // put it there.
        m_field->clearFocus();
        CDataExchange dx(&m_dialog, reading);
        check(&dx, 1002, message);
        const bool failed = dx.Failed();
        if (failed) {
            // Once failed, later checks of the same reading do nothing.
            DDV_NullChars(&dx, 1003, "", 5000);
            // A failure leaves the field focused with its whole text selected, ready to be typed
            // over. The second check, on control 1003, must not have replaced it as the prepared
            // control.
            EXPECT_EQ(dx.PreparedCtrl(), m_field);
            EXPECT_EQ(m_dialog.focusWidget(), m_field);
            EXPECT_EQ(m_field->selectedText(), "typed");
        }
        return {shown.toStdString(), failed};
    }

    QDialog m_dialog;
    QLabel* m_caption = nullptr;
    QLineEdit* m_field = nullptr;
};

// The values sit on the edges of each rule: lengths 11, 13 and 12 where exactly 12 is wanted, 3
// and 4 where 4 is the minimum, and index -1 beside index 0.
TEST_F(Validators, EachRuleAsTheDialogsUseIt) {
    const Case cases[] = {
        {"empty", Null(""), 5000, "Password is not inputted"},
        {"not empty", Null("x"), 5000, nullptr},
        {"11 of 12", Just("81000000000", 12), 5001, "Password must be input just 12 characters"},
        {"13 of 12", Just("8100000000012", 12), 5001, "Password must be input just 12 characters"},
        {"12 of 12", Just("810000000001", 12), 5001, nullptr},
        {"3 of at least 4", Min("abc", 4), 5002, "Password must be input more than 4 characters"},
        {"4 of at least 4", Min("abcd", 4), 5002, nullptr},
        {"different", Same("abcd", "abce"), 5006, "The character contained in Password is wrong"},
        {"same", Same("abcd", "abcd"), 5006, nullptr},
        {"blank in letters", Bytes(DDV_AlNumChars, "ab cd"), 5003,
         "The character contained in Password must be within the limits of A-Z, a-z, 0-9"},
        {"letters and digits", Bytes(DDV_AlNumChars, "Ab9z"), 5003, nullptr},
        {"dash in digits", Bytes(DDV_DigitChars, "0123-456"), 5004,
         "The character contained in Password must be within the limits of 0-9 "},
        {"digits", Bytes(DDV_DigitChars, "0123456"), 5004, nullptr},
        {"tab in printable", Bytes(DDV_PrintChars, "a\tb"), 5006,
         "The character contained in Password is wrong"},
        {"printable", Bytes(DDV_PrintChars, " ~az"), 5006, nullptr},
        {"telephone signs", Bytes(DDV_TelChars, "#+81-3*1234"), 5006, nullptr},
        {"telephone with blank", Bytes(DDV_TelChars, "03 1234"), 5006,
         "The character contained in Password is wrong"},
        {"mail", Bytes(DDV_MailChars, "aki@example.jp"), 5006, nullptr},
        {"mail starting with @", Bytes(DDV_MailChars, "@example.jp"), 5006,
         "The character contained in Password is wrong"},
        {"mail without @", Bytes(DDV_MailChars, "example.jp"), 5006,
         "The character contained in Password is wrong"},
        {"mail dot before @", Bytes(DDV_MailChars, "a.ki@example"), 5006,
         "The character contained in Password is wrong"},
        {"mail non-ASCII", Bytes(DDV_MailChars, "akï@example.jp"), 5006,
         "The character contained in Password is wrong"},
        {"nothing chosen", Chosen(-1), 5007, "Password is not chosen"},
        {"first chosen", Chosen(0), 5007, nullptr},
        {"message 0 fails silently", Null(""), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [shown, failed] = Run(c.check, c.message);
        // A non-null expected text means the check must fail. For message 0 that text is empty, so
        // the failure must come with no box at all.
        EXPECT_EQ(failed, c.expected != nullptr);
        EXPECT_EQ(shown, c.expected ? c.expected : "");
    }
}

// The same empty value fails when the dialog is read. With reading set to false the check must
// neither fail nor show a box.
TEST_F(Validators, NothingIsCheckedWhileTheDialogIsFilled) {
    const auto [shown, failed] = Run(Null(""), 5000, false);
    EXPECT_FALSE(failed);
    EXPECT_EQ(shown, "");
}

// Here the mnemonic is a bracketed suffix, so the whole of it must vanish from the message and not
// just the ampersand.
TEST_F(Validators, JapaneseMessagesNameTheCaptionWithoutItsMnemonic) {
    SetThreadLocale(LOCALE_JAPANESE);
    m_caption->setText("パスワード(&P)");
    EXPECT_EQ(Run(Null(""), 5000).first, "パスワードが入力されていません");
    EXPECT_EQ(Run(Min("abc", 4), 5002).first, "パスワードは4文字以上で入力してください");
}

}  // namespace
