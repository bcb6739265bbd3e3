/*
 * Drives the sign-in, registration, change-password and wait dialogs through their real widgets
 * and checks the returned code, the record and the flags. Modal calls block, so a test first
 * queues handlers in a CModalScript under a window's name ("3000" sign-in, "1000" registration,
 * "1004" password, "messagebox"), starts it, and only then opens the dialog. The handlers act in
 * turn while the call waits, finding controls by numeric id; the last one has to close the dialog
 * or the call would not return. In these dialogs button 1 confirms and button 2 cancels.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

#include "language/core/ShellOpen.h"
#include "language/dialogs/ShiftKeys.h"
#include "language/include/Language.h"
#include "platform/ThreadLocale.h"
#include "platform/profile/ProfileStore.h"
#include "qtglue/ControlId.h"
#include "qtglue/testkit/ModalScript.h"

namespace {

// The record and flags are new for each test, because the framework builds a fresh fixture object.
// The locale, the shell handler and the held shift keys live outside the object, so TearDown has
// to put them back.
class SignInDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        SetThreadLocale(LOCALE_ENGLISH_US);
        app_profile::SetProgramKey("language_tests_signin");
        // The sign-in dialog displays this name in label 1014, which the first test reads back.
        m_record.m_strSection = "Default";
    }
    void TearDown() override {
        // Runs even after a failed ASSERT. A shift key left held would make button 3 open the
        // registration form in the next test instead of the sign-up page.
        ReleaseShift();
        SetThreadLocale(0);
        // An installed handler can hold references to locals of the finished test, so it must not
        // outlive that test.
        language::SetShellOpenHandler({});
    }

    // Shift keys as the X11 and Wayland platforms report them.
    static void SendShift(bool press, quint32 scanCode) {
        // While a dialog is up it gets the event; in TearDown there is none, and the event goes to
        // the application object instead.
        QWidget* target = QApplication::activeModalWidget();
        // Qt reports Key_Shift for either side, so the native scan code is what tells left from
        // right. The two zeros are the native virtual key and native modifiers.
        QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Shift,
                        press ? Qt::ShiftModifier : Qt::NoModifier, scanCode, 0, 0);
        QApplication::sendEvent(target ? static_cast<QObject*>(target) : qApp, &event);
    }
    // Releases both codes without tracking which were pressed, so it fits every test, including
    // those that pressed none.
    static void ReleaseShift() {
        SendShift(false, 50);
        SendShift(false, 62);
    }

    // Starts the script before the blocking call. The -1 is a value the dialog does not report, so
    // a later 0 or 1 proves that it wrote the flag. Results seen here are 1 for signed in, 2 for
    // cancelled and 7 for a completed registration.
    unsigned SignIn(CModalScript& script) {
        script.Start();
        m_registered = -1;
        return OpenLoginDlg(&m_record, nullptr, m_registered, m_auto);
    }

    // Both input and output: the dialogs preset fields from it and write accepted entries back.
    CUserData m_record;
    int m_registered = -1;
    int m_auto = 0;
};

// The leading zero is what permits a short number: "0123" has four digits and gains eight zeros in
// front to reach twelve. The next test shows "123" being refused.
TEST_F(SignInDialogs, AShortTNumberStartingWithZeroIsPaddedToTwelveDigits) {
    CModalScript script;
    script.On("3000", [](QWidget* d) {
        EXPECT_EQ(qobject_cast<QLabel*>(qtglue::FindControl(d, 1014))->text(), "Default");
        TypeInto(d, 1000, "0123");
        TypeInto(d, 1002, "abcd");
        qobject_cast<QCheckBox*>(qtglue::FindControl(d, 1021))->setChecked(true);
        PressButton(d, 1);
    });
    EXPECT_EQ(SignIn(script), 1u);
    EXPECT_EQ(m_record.m_strUID, "000000000123");
    EXPECT_EQ(m_record.m_strPWD, "abcd");
    // Zero here means that the sign-in went through without the registration form.
    EXPECT_EQ(m_registered, 0);
    EXPECT_EQ(m_auto, 1);
}

TEST_F(SignInDialogs, FaultyEntriesAreRefusedWithTheFocusOnTheFieldAndCancelEmptiesTheRecord) {
    // Each entry breaks one rule. "123" has no leading zero, so its length is refused; "0123-456"
    // has one, gets past the length check and fails on the hyphen. "abc" is one character below
    // the minimum of four, while "ab cd" is long enough but contains a space.
    struct Case {
        const char* uid;
        const char* pwd;
        const char* message;
        unsigned field;
    } cases[] = {
        {"123", "abcd", "T-number must be input just 12 characters", 1000},
        {"0123-456", "abcd",
         "The character contained in T-number must be within the limits of 0-9 ", 1000},
        {"810000000001", "abc", "Password must be input more than 4 characters", 1002},
        {"810000000001", "ab cd",
         "The character contained in Password must be within the limits of A-Z, a-z, 0-9", 1002},
        {"810000000001", "", "Password is not inputted", 1002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid + std::string("/") + c.pwd);
        // Non-empty starting values, so that the empty strings expected at the end prove that
        // cancelling cleared them.
        m_record.m_strUID = "810000000009";
        m_record.m_strPWD = "kept";
        QString shown;
        CModalScript script;
        script
            .On("3000",
                [&](QWidget* d) {
                    EXPECT_EQ(qobject_cast<QLineEdit*>(qtglue::FindControl(d, 1000))->text(),
                              "810000000009");
                    TypeInto(d, 1000, c.uid);
                    TypeInto(d, 1002, c.pwd);
                    PressButton(d, 1);
                })
            .On("messagebox", AnswerMessageBox(&shown, IDOK))
            .On("3000", [&](QWidget* d) {
                // Second visit, after the message box has closed: the focus must already sit on
                // the offending field, so the user can correct it at once.
                EXPECT_EQ(d->focusWidget(), qtglue::FindControl(d, c.field));
                PressButton(d, 2);
            });
        EXPECT_EQ(SignIn(script), 2u);
        // Proves that the message box and the return to the dialog both happened; otherwise queued
        // handlers would be left over.
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(shown.toStdString(), c.message);
        EXPECT_EQ(m_record.m_strUID, "");
        EXPECT_EQ(m_record.m_strPWD, "");
        // The flag is written on cancel too, replacing the -1 from SignIn.
        EXPECT_EQ(m_registered, 0);
    }
}

TEST_F(SignInDialogs, MoreInfoOpensTheSignUpPageWithTheSoftwareIdAndVersion) {
    // Without a stored code the software id falls back to the language's default, which the
    // expected address contains.
    app_profile::WriteText("OPTION", "", "");
    std::vector<std::string> opened;
    // Records the address instead of letting a browser open.
    language::SetShellOpenHandler([&](const std::string& a) { opened.push_back(a); });
    CModalScript script;
    script.On("3000", [](QWidget* d) {
        // With no shift key held, button 3 opens the page and leaves the dialog up, so a cancel
        // must follow.
        PressButton(d, 3);
        PressButton(d, 2);
    });
    EXPECT_EQ(SignIn(script), 2u);
    // Fatal on failure, because the next line reads the first element.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "http://www.tovira.test/signup.php?SID=181TVNS30&VER=300");
}

TEST_F(SignInDialogs, CompletingTheRegistrationFormReturnsSevenWithAutoAsTheTNumber) {
    CModalScript script;
    script
        .On("3000",
            [](QWidget* d) {
                // One held shift key turns button 3 from the web page into the registration form.
                SendShift(true, 50);
                PressButton(d, 3);
            })
        .On("1000", [](QWidget* form) {
            // A single shift key opens the form but keeps the T-number field hidden; showing it
            // takes both.
            EXPECT_FALSE(qtglue::FindControl(form, 1000)->isVisible());
            TypeInto(form, 1006, "Aki");
            TypeInto(form, 1004, "aki@example.jp");
            TypeInto(form, 1008, "1000001");
            TypeInto(form, 1003, "Aki");
            TypeInto(form, 1002, "Tanaka");
            TypeInto(form, 1007, "+81-3-1234");
            auto* country = qobject_cast<QComboBox*>(qtglue::FindControl(form, 3003));
            EXPECT_EQ(country->count(), 193);
            // No country is preselected, so the user's choice can be told from index 0, which is a
            // real country.
            EXPECT_EQ(country->currentIndex(), -1);
            EXPECT_EQ(country->itemText(4).toStdString(), "Angola ");
            EXPECT_EQ(country->itemText(190).toStdString(), "Yugoslavia (Serbia and Montenegro)  ");
            EXPECT_EQ(country->itemText(192).toStdString(), "Zimbabwe");
            // The list index itself is stored as the country code: 83 comes back in m_nCCD.
            country->setCurrentIndex(83);
            TypeInto(form, 1010, "1980");
            TypeInto(form, 1011, "2");
            TypeInto(form, 1012, "29");
            PressButton(form, 1);
        });
    // Completing the form also ends the sign-in dialog, which is why no second "3000" handler is
    // queued. The T-number becomes "AUTO" because the hidden field supplied none.
    EXPECT_EQ(SignIn(script), 7u);
    EXPECT_EQ(m_registered, 1);
    EXPECT_EQ(m_record.m_strUID, "AUTO");
    EXPECT_EQ(m_record.m_strNIC, "Aki");
    EXPECT_EQ(m_record.m_strMIL, "aki@example.jp");
    EXPECT_EQ(m_record.m_strZIP, "1000001");
    EXPECT_EQ(m_record.m_strLNM, "Tanaka");
    EXPECT_EQ(m_record.m_strTEL, "+81-3-1234");
    EXPECT_EQ(m_record.m_nCCD, 83);
    // Days counted from 30 December 1899: 1 January 1980 is 29221, and 59 days later is 29280. The
    // date exists because 1980 is a leap year.
    EXPECT_DOUBLE_EQ(m_record.m_dtBTH, 29280.0);  // 29 February 1980

    // Without a year no birth date is checked or stored.
    m_record.m_dtBTH = 0;
    CModalScript again;
    again
        .On("3000",
            [](QWidget* d) {
                SendShift(true, 50);
                PressButton(d, 3);
            })
        .On("1000", [](QWidget* form) {
            // Names and telephone number stay empty this time, and the form is still accepted.
            TypeInto(form, 1006, "Ben");
            TypeInto(form, 1004, "ben@example.jp");
            TypeInto(form, 1008, "1500001");
            qobject_cast<QComboBox*>(qtglue::FindControl(form, 3003))->setCurrentIndex(0);
            // 30 February would be refused with a year present; it passes because the year field
            // is empty.
            TypeInto(form, 1011, "2");
            TypeInto(form, 1012, "30");
            PressButton(form, 1);
        });
    EXPECT_EQ(SignIn(again), 7u);
    EXPECT_EQ(m_record.m_nCCD, 0);
    EXPECT_EQ(m_record.m_dtBTH, 0.0);
}

TEST_F(SignInDialogs, TheHiddenTNumberFieldShowsOnlyWithBothShiftKeysHeld) {
    struct Case {
        bool left, right, shown;
    } cases[] = {{true, false, false}, {false, true, false}, {true, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + std::to_string(c.right));
        // Starts as the opposite of the expected value, so the case fails if the form's handler
        // never runs.
        bool shown = !c.shown;
        CModalScript script;
        script
            .On("3000",
                [&](QWidget* d) {
                    // Keys go down while the sign-in dialog is active, before button 3, since
                    // their state decides how the form is built.
                    if (c.left) SendShift(true, CShiftKeys::kLeftShiftScanCode);
                    if (c.right) SendShift(true, CShiftKeys::kRightShiftScanCode);
                    PressButton(d, 3);
                })
            .On("1000",
                [&](QWidget* form) {
                    shown = qtglue::FindControl(form, 1000)->isVisible();
                    PressButton(form, 2);
                })
            .On("3000", [](QWidget* d) { PressButton(d, 2); });
        EXPECT_EQ(SignIn(script), 2u);
        EXPECT_EQ(shown, c.shown);
        // Needed between cases: with the left key still down from the first case, pressing the
        // right one in the second would count as both and reveal the field.
        ReleaseShift();
    }
}

TEST_F(SignInDialogs, TheRegistrationFormChecksTheBirthDateAndTheVisibleTNumber) {
    // The day's upper limit follows from the month and year: 2001 is not a leap year, so February
    // allows 1 to 28. The last case has an 11-digit number without a leading zero, so it is not
    // padded, and leaves the date empty so that only the T-number can fail.
    struct Case {
        const char* uid;  // nullptr: the T-number field stays hidden
        const char* year;
        const char* month;
        const char* day;
        const char* message;
    } cases[] = {
        {nullptr, "1899", "1", "1", "Please enter an integer between 1900 and 2100."},
        {nullptr, "1990", "13", "1", "Please enter an integer between 1 and 12."},
        {nullptr, "1990", "x", "1", "Please enter an integer."},
        {nullptr, "2001", "2", "29", "Please enter an integer between 1 and 28."},
        {"81000000001", "", "", "", "T-number must be input just 12 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        QString shown;
        CModalScript script;
        script
            .On("3000",
                [&](QWidget* d) {
                    SendShift(true, 50);
                    // The second key makes the T-number field visible; a hidden one is not
                    // checked, as the other cases show.
                    if (c.uid) SendShift(true, 62);
                    PressButton(d, 3);
                })
            .On("1000",
                [&](QWidget* form) {
                    if (c.uid) TypeInto(form, 1000, c.uid);
                    TypeInto(form, 1006, "Aki");
                    TypeInto(form, 1004, "aki@example.jp");
                    TypeInto(form, 1008, "1000001");
                    qobject_cast<QComboBox*>(qtglue::FindControl(form, 3003))->setCurrentIndex(181);
                    TypeInto(form, 1010, c.year);
                    TypeInto(form, 1011, c.month);
                    TypeInto(form, 1012, c.day);
                    // A refusal keeps the form open, so after the message box the script cancels
                    // first the form and then the sign-in dialog.
                    PressButton(form, 1);
                })
            .On("messagebox", AnswerMessageBox(&shown, IDOK))
            .On("1000", [](QWidget* form) { PressButton(form, 2); })
            .On("3000", [](QWidget* d) { PressButton(d, 2); });
        EXPECT_EQ(SignIn(script), 2u);
        EXPECT_EQ(shown.toStdString(), c.message);
        EXPECT_EQ(m_registered, 0);
        ReleaseShift();
    }
}

TEST_F(SignInDialogs, TheJapaneseFormAsksForTheBirthDateAsYearMonthDay) {
    SetThreadLocale(LOCALE_JAPANESE);
    std::vector<unsigned> order;
    CModalScript script;
    script
        .On("3000",
            [](QWidget* d) {
                EXPECT_EQ(d->windowTitle(), "Tovira - サインイン");
                SendShift(true, 50);
                PressButton(d, 3);
            })
        .On("1000",
            [&](QWidget* form) {
                // Pairs sort by their first member, so the x coordinate comes first and sorting
                // yields the ids from left to right.
                std::vector<std::pair<int, unsigned>> byPosition;
                for (unsigned id : {1010u, 1011u, 1012u}) {
                    // Positions are mapped to the form, which keeps them comparable even if the
                    // fields have different parents.
                    QWidget* w = qtglue::FindControl(form, id);
                    byPosition.push_back({w->mapTo(form, QPoint(0, 0)).x(), id});
                }
                std::sort(byPosition.begin(), byPosition.end());
                for (const auto& p : byPosition) order.push_back(p.second);
                PressButton(form, 2);
            })
        .On("3000", [](QWidget* d) { PressButton(d, 2); });
    EXPECT_EQ(SignIn(script), 2u);
    EXPECT_EQ(order, (std::vector<unsigned>{1010, 1011, 1012}));
    // Qt's own texts follow: an edit field's context menu in Japanese.
    EXPECT_NE(QCoreApplication::translate("QLineEdit", "&Copy"), "&Copy");
}

TEST_F(SignInDialogs, ChangePasswordTakesTwoEqualValidEntriesOnly) {
    // Character and length checks come before the comparison: "ab_d" differs from "abcd" but is
    // reported for its underscore, and the equal pair "abc" still fails on length.
    struct Case {
        const char* first;
        const char* second;
        const char* message;  // nullptr: accepted
    } cases[] = {
        {"abcd1234", "abcd1234", nullptr},
        {"abcd1234", "abcd1235", "The character contained in Confirm new password is wrong"},
        {"abc", "abc", "New password must be input more than 4 characters"},
        {"abcd", "ab_d",
         "The character contained in Confirm new password must be within the limits of A-Z, a-z, "
         "0-9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + std::string("/") + c.second);
        m_record.m_strPWD = "old1";
        QString shown;
        CModalScript script;
        script.On("1004", [&](QWidget* d) {
            TypeInto(d, 1011, c.first);
            TypeInto(d, 1003, c.second);
            PressButton(d, 1);
        });
        // An accepted entry closes the dialog at once; only a refusal brings a message box and a
        // second visit that has to cancel.
        if (c.message)
            script.On("messagebox", AnswerMessageBox(&shown, IDOK)).On("1004", [](QWidget* d) {
                PressButton(d, 2);
            });
        script.Start();
        const int result = OpenChangePWDDlg(&m_record, nullptr);
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(result, c.message ? 0 : 1);
        // The record takes the new password on acceptance only; after a refusal and cancel the old
        // one stands.
        EXPECT_EQ(m_record.m_strPWD, c.message ? "old1" : c.first);
        EXPECT_EQ(shown.toStdString(), c.message ? c.message : "");
    }
}

// The wait window's top-level instances that are still shown.
int VisibleWaitWindows() {
    // topLevelWidgets also lists hidden windows, so visibility is tested as well as the name.
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "1005" && w->isVisible()) ++n;
    return n;
}

TEST_F(SignInDialogs, OneWaitWindowWhoseCancelSetsTheCancelEvent) {
    CCancleEvent::StartCancleEvent();
    // Clears the event first, so that its set state below can come only from the button.
    CCancleEvent::ResetCancleEvent();
    // A non-zero start, so the 0 read later proves that the flag was rewritten.
    app_profile::WriteInt("Option", "WaitFlag", 1);
    EXPECT_EQ(OpenWaitDlg(nullptr), 1);
    // A second open also reports success, but must not add a second window.
    EXPECT_EQ(OpenWaitDlg(nullptr), 1);
    // Runs the event loop briefly so that pending window work is done before counting.
    QTest::qWait(10);
    EXPECT_EQ(VisibleWaitWindows(), 1);
    EXPECT_EQ(app_profile::GetInt("Option", "WaitFlag", -1), 0);
    QWidget* wait = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "1005" && w->isVisible()) wait = w;
    ASSERT_NE(wait, nullptr);
    EXPECT_TRUE(wait->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(wait->parentWidget(), nullptr);
    PressButton(wait, 1019);
    EXPECT_EQ(CCancleEvent::CheckCancleEvent(), 1);
    // The window may go only once events are processed, hence a wait of up to two seconds instead
    // of an immediate check.
    ASSERT_TRUE(QTest::qWaitFor([] { return VisibleWaitWindows() == 0; }, 2000));
    CloseWaitDlg();  // none open: nothing happens
    CCancleEvent::ResetCancleEvent();
}

TEST_F(SignInDialogs, AWorkersWaitWindowAndSignInDialogLiveOnTheGuiThreadWhichKeepsRunning) {
    // Handshake between the threads: the worker sets 1 once its wait window is requested, and the
    // test sets 2 when the script is ready for the sign-in dialog.
    std::atomic<int> step{0};
    std::atomic<int> progress{-1};
    std::atomic<unsigned> result{0};
    std::thread worker([&] {
        OpenWaitDlg(nullptr);
        step = 1;
        while (step.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        CloseWaitDlg();
        int registered = 0;
        int autoSignIn = 0;
        result = OpenLoginDlg(&m_record, nullptr, registered, autoSignIn);
    });
    // Waits by running the event loop. A blocking wait would stop the GUI thread from serving the
    // worker's dialogs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return step.load() == 1; }, 5000));
    QProgressBar* bar = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "1005" && w->isVisible()) bar = w->findChild<QProgressBar*>("1012");
    ASSERT_NE(bar, nullptr);
    const int before = bar->value();
    // The bar steps every 400 ms while the worker waits.
    QTest::qWait(1300);
    // 1300 ms holds three steps of 400 ms; requiring two leaves room for timing.
    progress = bar->value() - before;
    EXPECT_GE(progress.load(), 2);
    int ticks = 0;
    QTimer painter;
    QObject::connect(&painter, &QTimer::timeout, [&] { ++ticks; });
    // At 10 ms a tick, the 200 ms wait in the handler allows about 20; more than 5 is enough to
    // show that the event loop was not blocked.
    painter.start(10);
    CModalScript script;
    script.On("3000", [&](QWidget* d) {
        QTest::qWait(200);
        EXPECT_GT(ticks, 5);  // the GUI thread ran on while the worker waited
        PressButton(d, 2);
    });
    // Must come before step becomes 2, because the worker opens the modal dialog right after that.
    script.Start();
    step = 2;
    // Zero means that the worker has not returned yet, as a cancelled sign-in gives 2. Joining
    // earlier would block the thread that shows the dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.load() != 0; }, 10000));
    worker.join();
    EXPECT_EQ(result.load(), 2u);
    EXPECT_EQ(VisibleWaitWindows(), 0);
}

}  // namespace
