// Renders the dialogs of the dialogs library offscreen, each in English
// and in Japanese, to PNG files: screenshots OUTPUT_DIRECTORY [SCALE]
// (SCALE 2 renders as on a high-density screen).
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "language/core/MessageBox.h"
#include "language/dialogs/ChangePasswordDlg.h"
#include "language/dialogs/ChatDlg.h"
#include "language/dialogs/LoginDlg.h"
#include "language/dialogs/RegistrationDlg.h"
#include "language/dialogs/ShiftKeys.h"
#include "language/dialogs/WaitDlg.h"
#include "language/include/Language.h"
#include "platform/ThreadLocale.h"
#include "qtglue/ControlId.h"

namespace {

// Set in main before the first Save, which builds its file names from it.
QString g_dir;
// Counts only pictures really written; main derives the exit status from it.
int g_written = 0;

// Several rounds of events let layout and painting settle before the grab, as one round can queue
// further events. A failed write is reported but not counted, so the run goes on and main returns
// 1 at the end.
void Save(QWidget* w, const QString& name) {
    w->show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QString file = g_dir + "/" + name + ".png";
    if (!w->grab().save(file)) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(file));
        return;
    }
    std::printf("%s\n", qPrintable(file));
    ++g_written;
}

// Does nothing when the control found is not a line edit.
void Type(QWidget* dialog, unsigned id, const QString& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(qtglue::FindControl(dialog, id))) edit->setText(text);
}

// Both keys share Qt::Key_Shift, so the native scan code is what tells left from right.
void PressBothShiftKeys() {
    for (const quint32 code : {CShiftKeys::kLeftShiftScanCode, CShiftKeys::kRightShiftScanCode}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, code, 0, 0);
        QApplication::sendEvent(qApp, &press);
    }
}

void ReleaseShiftKeys() {
    for (const quint32 code : {CShiftKeys::kLeftShiftScanCode, CShiftKeys::kRightShiftScanCode}) {
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier, code, 0, 0);
        QApplication::sendEvent(qApp, &release);
    }
}

// Saves eight pictures. The thread locale must already be set: lang only ends the file names and
// picks the sample texts.
void RenderAll(const QString& lang) {
    CUserData record;
    record.m_strUID = "810000000001";
    record.m_strPWD = "aki1demo";
    record.m_strSection = "Default";
    {
        CLoginDlg dialog(&record, nullptr);
        dialog.m_strUID = record.m_strUID;
        dialog.m_strPWD = record.m_strPWD;
        dialog.m_strServer = record.m_strSection;
        dialog.m_nAuto = 1;
        Save(&dialog, "signin-" + lang);
    }
    {
        CRegistrationDlg dialog(nullptr);
        Save(&dialog, "registration-" + lang);
    }
    {
        // The keys are down only while the constructor runs, and are released before anything is
        // filled in, so they do not affect the later dialogs. This is the one difference in how
        // the two registration dialogs are constructed.
        PressBothShiftKeys();
        CRegistrationDlg dialog(nullptr);
        ReleaseShiftKeys();
        dialog.m_strUID = "810000000123";
        dialog.m_strNIC = "Aki";
        dialog.m_strMIL = "aki@example.jp";
        dialog.m_strZIP = "1000001";
        dialog.m_nCCD = 83;
        // 29 February 1980 is a real date, 1980 being a leap year.
        Type(&dialog, 1010, "1980");
        Type(&dialog, 1011, "2");
        Type(&dialog, 1012, "29");
        Save(&dialog, "registration-tnumber-" + lang);
    }
    {
        CChangePasswordDlg dialog(nullptr);
        dialog.m_strNew = "abcd1234";
        Save(&dialog, "password-" + lang);
    }
    {
        auto* wait = new CWaitDlg;
        Save(wait, "wait-" + lang);
        delete wait;
    }
    {
        std::string own = "Aki";
        CWnd* owner = nullptr;
        // The dialog is given the addresses of two locals, so it is deleted below before they go
        // out of scope.
        auto* chat = new CChatDlg(nullptr, &own, &owner);
        chat->AppendMessage("Ben", lang == "ja"
                                       ? "こんにちは。資料は www.tovira.test/help にあります"
                                       : "Hello! The notes are at www.tovira.test/help");
        chat->AppendMessage(
            "Aki", lang == "ja" ? "ありがとう、見てみます。" : "Thanks, I will have a look.");
        Save(chat, "chat-" + lang);
        delete chat;
    }
    {
        COptionEtc page(&record);
        // Takes the larger value in each direction: a hint of 400 x 200 becomes 400 x 300.
        page.resize(page.sizeHint().expandedTo(QSize(360, 300)));
        Save(&page, "about-" + lang);
    }
    // A validator's message as the sign-in dialog shows it.
    QTimer::singleShot(50, [lang] {
        // Runs inside the event loop of the message box, because ShowMessageBox blocks until the
        // box is closed. That is why the timer is set first, and why closing the box here lets
        // RenderAll return.
        if (QWidget* box = QApplication::activeModalWidget()) {
            Save(box, "message-" + lang);
            box->close();
        }
    });
    std::string message;
    ToviraLoadString(5001, message);
    // The loaded text must contain both placeholders: if find returned npos, replace would throw
    // std::out_of_range.
    message.replace(message.find("%1"), 2, lang == "ja" ? "T番号" : "T-number");
    message.replace(message.find("%2"), 2, "12");
    language::ShowMessageBox(message, MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: screenshots OUTPUT_DIRECTORY [SCALE]\n");
        return 2;
    }
    // Qt reads these variables while QApplication is constructed, so they have to be set before
    // it. The offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3) qputenv("QT_SCALE_FACTOR", argv[2]);
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName("Tovira");
    g_dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_dir);
    // Set before each RenderAll, since the dialogs are constructed inside it.
    SetThreadLocale(LOCALE_ENGLISH_US);
    RenderAll("en");
    SetThreadLocale(LOCALE_JAPANESE);
    RenderAll("ja");
    // Eight pictures in two languages make 16. A picture added to or taken from RenderAll changes
    // this number by two.
    return g_written == 16 ? 0 : 1;
}
