#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <random>

#include "language/include/Language.h"
#include "platform/ThreadLocale.h"
#include "qtglue/ControlId.h"
#include "qtglue/testkit/ModalScript.h"

namespace {

// Text a user (or a paste) could bring: control characters, invalid UTF-8
// turned into replacement characters, Japanese, long runs.
QString RandomText(std::mt19937& random) {
    std::string bytes;
    const int length = static_cast<int>(random() % 300);
    for (int i = 0; i < length; ++i) {
        switch (random() % 4) {
            case 0:
                bytes += static_cast<char>(random() % 32);
                break;
            case 1:
                bytes += static_cast<char>(0x80 + random() % 128);
                break;
            case 2:
                bytes += "日本語";
                break;
            default:
                bytes += static_cast<char>(' ' + random() % 95);
                break;
        }
    }
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Types random text into every field, checks each keeps to its limit,
// confirms, and answers whatever message comes up.
void Scramble(QWidget* dialog, std::mt19937& random) {
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
        if (!edit->isVisible() || edit->isReadOnly()) continue;
        // Typed: each character as a key event carrying it, as the
        // platform's input method delivers text (control characters too).
        for (const QChar c : RandomText(random)) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &press);
        }
        edit->insert(RandomText(random));  // pasted
        EXPECT_LE(edit->text().size(), edit->maxLength()) << edit->objectName().toStdString();
    }
}

TEST(FieldRobustness, RandomInputIntoEveryFieldNeverBreaksADialog) {
    SetThreadLocale(LOCALE_JAPANESE);
    std::mt19937 random(17);
    for (int round = 0; round < 3; ++round) {
        CUserData record;
        int registered = 0, autoSignIn = 0;
        CModalScript script(5000);
        script.On("3000", [&](QWidget* d) {
            Scramble(d, random);
            PressButton(d, 1);
        });
        // Whatever the checks say, answer and give up.
        script.On("messagebox", AnswerMessageBox(nullptr, IDOK));
        script.On("3000", [](QWidget* d) { PressButton(d, 2); });
        script.Start();
        const unsigned result = OpenLoginDlg(&record, nullptr, registered, autoSignIn);
        EXPECT_TRUE(result == 1 || result == 2);
        EXPECT_LE(record.m_strUID.size(), 12u);

        CModalScript passwords(5000);
        passwords.On("1004", [&](QWidget* d) {
            Scramble(d, random);
            PressButton(d, 1);
        });
        passwords.On("messagebox", AnswerMessageBox(nullptr, IDOK));
        passwords.On("1004", [](QWidget* d) { PressButton(d, 2); });
        passwords.Start();
        OpenChangePWDDlg(&record, nullptr);

        QWidget* chat =
            OpenChatDlg(nullptr, "Ben", RandomText(random).toStdString().c_str(), "Aki")->Widget();
        Scramble(chat, random);
        PressButton(chat, 1009);
        CloseChatDlg();
    }
    SetThreadLocale(0);
}

}  // namespace
