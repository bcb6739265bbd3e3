// The dialogs library through its shared library only, as the program uses
// it: the program's own copy of the Qt glue hands windows to the library's
// copy, and the main window set on one side is the one the other sees.
#include <Language.h>
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "platform/ThreadLocale.h"
#include "platform/profile/ProfileStore.h"
#include "qtglue/ControlId.h"
#include "qtglue/MainWindow.h"
#include "qtglue/testkit/ModalScript.h"

namespace {

TEST(LanguageExport, StringsAndTheSoftwareIdInBothLanguages) {
    app_profile::SetProgramKey("language_export_tests");
    app_profile::WriteText("OPTION", "", "");
    SetThreadLocale(LOCALE_JAPANESE);
    std::string text;
    EXPECT_EQ(ToviraLoadString(25002, text), 1);
    EXPECT_EQ(text, "パスワードを変更しました");
    EXPECT_STREQ(GetSID(), "083TVNS30");
    SetThreadLocale(LOCALE_ENGLISH_US);
    EXPECT_EQ(ToviraLoadString(25002, text), 1);
    EXPECT_EQ(text, "Password change is completed");
    EXPECT_STREQ(GetSID(), "181TVNS30");
    SetThreadLocale(0);
}

TEST(LanguageExport, TheProgramsWindowsReachTheLibrarysDialogs) {
    SetThreadLocale(LOCALE_ENGLISH_US);
    CUserData record;
    record.m_strUID = "810000000001";
    std::vector<std::string> sent;
    int signInRequests = 0;
    QWidget mainWidget;
    CWnd main(&mainWidget, [&](unsigned m, uintptr_t w, intptr_t l) -> intptr_t {
        if (m == WM_CHAT_SEND) sent.emplace_back(reinterpret_cast<const char*>(l), w);
        if (m == WM_SIGNIN_REQUEST) ++signInRequests;
        return 2;
    });
    qtglue::SetMainWindow(&main);

    QWidget* chat = OpenChatDlg(&main, nullptr, nullptr, "Aki")->Widget();
    EXPECT_EQ(chat->parentWidget(), &mainWidget);  // owned by the main window
    QTest::keyClicks(qobject_cast<QLineEdit*>(qtglue::FindControl(chat, 1005)), "hello");
    PressButton(chat, 1009);
    EXPECT_EQ(sent, std::vector<std::string>{"hello"});
    CloseChatDlg();

    COptionEtc page(&record);
    page.show();
    PressButton(&page, 1061);
    EXPECT_EQ(signInRequests, 1);
    qtglue::SetMainWindow(nullptr);
    SetThreadLocale(0);
}

}  // namespace
