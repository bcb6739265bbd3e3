/*
 * Drives the chat window and the About page with simulated typing and clicks, and checks the
 * transcript, the messages to the owner and the addresses passed on for opening. The fixture
 * supplies the chat's owner and collects the lines sent to it in m_sent. Chat window, shell
 * handler, main window and locale are shared by the whole process, so TearDown resets them after
 * each test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include "language/core/ShellOpen.h"
#include "language/include/Language.h"
#include "platform/ThreadLocale.h"
#include "platform/profile/ProfileStore.h"
#include "qtglue/ControlId.h"
#include "qtglue/MainWindow.h"
#include "qtglue/testkit/ModalScript.h"

namespace {

struct Line {
    std::string text;
    QColor colour;
    bool bold;
};

// The transcript's lines with the look of their first character.
std::vector<Line> Transcript(QWidget* chat) {
    auto* view = qobject_cast<QTextEdit*>(qtglue::FindControl(chat, 1010));
    std::vector<Line> lines;
    // Each block is one paragraph of the document; empty ones are skipped so that spacing does not
    // count as a line.
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
        if (b.text().isEmpty()) continue;
        // The first fragment stands for the whole line, so a change of look further along would go
        // unnoticed.
        const QTextCharFormat f = b.begin().fragment().charFormat();
        lines.push_back(
            {b.text().toStdString(), f.foreground().color(), f.fontWeight() >= QFont::Bold});
    }
    return lines;
}

class ChatAndAbout : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected texts, such as the page title "About", are English, so the language must
        // not depend on the machine.
        SetThreadLocale(LOCALE_ENGLISH_US);
        m_owner = std::make_unique<CWnd>(
            &m_ownerWidget, [this](unsigned m, uintptr_t w, intptr_t l) -> intptr_t {
                // The text is valid only during the call, so it is copied, using the byte length
                // from wParam; a wrong length would show in the comparisons.
                if (m == WM_CHAT_SEND) m_sent.emplace_back(reinterpret_cast<const char*>(l), w);
                return 0;
            });
    }
    void TearDown() override {
        // The chat closes first, while the owner it reports to still exists. The handler and main
        // window set by a test refer to its local variables, which are gone by now, so both are
        // reset as well.
        CloseChatDlg();
        language::SetShellOpenHandler({});
        qtglue::SetMainWindow(nullptr);
        SetThreadLocale(0);
    }

    // Declared before m_owner and therefore destroyed after it, since the CWnd holds a pointer to
    // this widget.
    QWidget m_ownerWidget;
    std::unique_ptr<CWnd> m_owner;
    std::vector<std::string> m_sent;
};

TEST_F(ChatAndAbout, OwnLinesAreGreenAndBoldThePeersRedAndSentLinesReachTheOwner) {
    // Without speaker and text the window opens empty; the call only sets the owner and the user's
    // own name.
    CWnd* chat = OpenChatDlg(m_owner.get(), nullptr, nullptr, "Aki");
    ASSERT_NE(chat, nullptr);
    QWidget* window = chat->Widget();
    EXPECT_EQ(window->objectName(), "162");
    EXPECT_TRUE(Transcript(window).empty());
    OpenChatDlg(m_owner.get(), "Ben", "hello Aki", nullptr);
    // A message whose speaker equals the own name counts as the user's own, even though it was not
    // typed here; it must not reach m_sent either.
    OpenChatDlg(m_owner.get(), "Aki", "said by me elsewhere", nullptr);

    auto* input = qobject_cast<QLineEdit*>(qtglue::FindControl(window, 1005));
    QTest::keyClicks(input, "fine, thanks");
    QTest::keyClick(input, Qt::Key_Return);  // Send is the default button
    EXPECT_EQ(input->text(), "");
    PressButton(window, 1009);  // nothing to send
    ASSERT_EQ(m_sent, std::vector<std::string>{"fine, thanks"});

    const QColor grey(128, 128, 128), green(0, 128, 0), red(255, 0, 0);
    // Three messages give six lines, a speaker line and a text line each. The speaker lines are
    // grey for both sides; only the text shows who is who.
    const auto lines = Transcript(window);
    // Must stop the test on a mismatch, because the loop below indexes six lines.
    ASSERT_EQ(lines.size(), 6u);
    const Line expected[] = {{"Ben:", grey, false}, {"hello Aki", red, true},
                             {"Aki:", grey, false}, {"said by me elsewhere", green, true},
                             {"Aki:", grey, false}, {"fine, thanks", green, true}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(lines[i].text, expected[i].text) << i;
        EXPECT_EQ(lines[i].colour, expected[i].colour) << i;
        EXPECT_EQ(lines[i].bold, expected[i].bold) << i;
    }
}

TEST_F(ChatAndAbout, TheInputTakes128CharactersAndSendsThemWhole) {
    QWidget* window = OpenChatDlg(m_owner.get(), nullptr, nullptr, "Aki")->Widget();
    auto* input = qobject_cast<QLineEdit*>(qtglue::FindControl(window, 1005));
    const std::string line(128, 'x');
    // Types 130 characters; the last two must be dropped.
    QTest::keyClicks(input, QString::fromStdString(line + "yz"));
    EXPECT_EQ(input->text().size(), 128);
    PressButton(window, 1009);
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0], line);
}

TEST_F(ChatAndAbout, TheWindowSpringsBackToItsFirstSizeAndANewOneStartsEmpty) {
    QWidget* window = OpenChatDlg(m_owner.get(), "Ben", "hi", "Aki")->Widget();
    // Lets the event loop run so that the size taken as the first one is the settled one.
    QTest::qWait(10);
    const QSize first = window->size();
    // Half the size must spring back, while the larger size further down must be kept: the first
    // size is a minimum and not a fixed size.
    window->resize(first.width() / 2, first.height() / 2);
    QTest::qWait(10);
    EXPECT_EQ(window->size(), first);
    window->resize(first.width() + 40, first.height() + 30);
    QTest::qWait(10);
    EXPECT_EQ(window->size(), QSize(first.width() + 40, first.height() + 30));
    QWidget* send = qtglue::FindControl(window, 1009);
    // QRect::right() is the left edge plus the width minus 1, hence the - 1 on the other side. The
    // button must have moved along with the right edge.
    EXPECT_EQ(send->geometry().right(),
              window->width() - 1 - window->layout()->contentsMargins().right());

    CloseChatDlg();
    QWidget* again = OpenChatDlg(m_owner.get(), nullptr, nullptr, "Aki")->Widget();
    EXPECT_TRUE(Transcript(again).empty());
}

TEST_F(ChatAndAbout, ALinkInTheTranscriptOpensInTheBrowser) {
    std::vector<std::string> opened;
    language::SetShellOpenHandler([&](const std::string& a) { opened.push_back(a); });
    QWidget* window =
        OpenChatDlg(m_owner.get(), "Ben", "see www.tovira.test/help, then call", "Aki")->Widget();
    auto* view = qobject_cast<QTextEdit*>(qtglue::FindControl(window, 1010));
    QTest::qWait(10);
    // The found cursor stands at the end of "tovira", in the middle of the address, and that is
    // where the click goes.
    const QTextCursor link = view->document()->find("tovira");
    ASSERT_FALSE(link.isNull());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->cursorRect(link).center());
    EXPECT_EQ(opened, std::vector<std::string>{"http://www.tovira.test/help"});
    const QTextCursor plain = view->document()->find("then");
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->cursorRect(plain).center());
    EXPECT_EQ(opened.size(), 1u);  // not on the link

    // Japanese text runs on right after an address without a blank.
    OpenChatDlg(m_owner.get(), "Ben", "資料はwww.tovira.test/jaにあります", nullptr);
    QTest::qWait(10);
    QTextCursor japanese = view->document()->find("test/ja");
    // Two characters into "test/ja" is well inside the address; the end of the match would touch
    // the Japanese text behind it.
    japanese.setPosition(japanese.selectionStart() + 2);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->cursorRect(japanese).center());
    EXPECT_EQ(opened.back(), "http://www.tovira.test/ja");
}

TEST_F(ChatAndAbout, TheAboutPageShowsTheAccountVersionAndBuildAndChangeAsksTheMainWindow) {
    app_profile::SetProgramKey("language_tests_about");
    app_profile::WriteText("OPTION", "", "");
    CUserData record;
    record.m_strUID = "810000000001";
    record.m_strPWD = "aki1demo";
    unsigned signInResult = 0;
    QWidget mainWidget;
    CWnd main(&mainWidget, [&](unsigned m, uintptr_t w, intptr_t l) -> intptr_t {
        EXPECT_EQ(m, WM_SIGNIN_REQUEST);
        EXPECT_EQ(w, 1u);
        EXPECT_NE(l, 0);
        // The page must have emptied the password before it sends the request, so the sign-in
        // dialog opens without it.
        EXPECT_EQ(record.m_strPWD, "");
        int registered = 0, autoSignIn = 0;
        // Blocks until the script below has closed the modal dialog, so the result is known when
        // PressButton returns.
        signInResult = OpenLoginDlg(&record, reinterpret_cast<CWnd*>(l), registered, autoSignIn);
        return signInResult;
    });
    qtglue::SetMainWindow(&main);
    std::vector<std::string> opened;
    language::SetShellOpenHandler([&](const std::string& a) { opened.push_back(a); });

    COptionEtc page(&record);
    page.show();
    QTest::qWait(10);
    EXPECT_EQ(page.objectName(), "108");
    EXPECT_EQ(page.Title(), "About");
    // Looks the control up at each call and so gives its present text, which the check after the
    // sign-in depends on.
    auto text = [&](unsigned id) {
        return qtglue::ControlText(qtglue::FindControl(&page, id)).toStdString();
    };
    EXPECT_EQ(text(1044), "810000000001");
    EXPECT_EQ(text(1003), "3.0.0");
    EXPECT_EQ(text(1015), "TVNS");
    EXPECT_EQ(text(1019), "http://www.tovira.test/");

    QWidget* logo = qtglue::FindControl(&page, 1020);
    // Four pixels beyond the logo's lower right corner, still on the page: a press there must open
    // nothing.
    QTest::mouseClick(&page, Qt::LeftButton, Qt::NoModifier,
                      logo->geometry().bottomRight() + QPoint(4, 4));
    EXPECT_TRUE(opened.empty());
    QTest::mouseClick(logo, Qt::LeftButton);  // the press reaches the page through the label
    EXPECT_EQ(opened, std::vector<std::string>{"http://www.tovira.test/"});

    CModalScript script;
    // Answers the sign-in dialog with Cancel. The script has to be running before "Change" is
    // pressed, because that press does not return while the dialog is open.
    script.On("3000", [](QWidget* d) { PressButton(d, 2); });
    script.Start();
    PressButton(&page, 1061);
    // 2 is Cancel. Without a registration it empties both the T-number and the password in the
    // record, and the page must show the empty number.
    EXPECT_EQ(signInResult, 2u);
    EXPECT_EQ(record.m_strPWD, "");
    EXPECT_EQ(text(1044), "");  // the record's T-number after the cancelled sign-in
}

}  // namespace
