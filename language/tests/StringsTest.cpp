/*
 * Checks how texts are chosen, loaded and shown: the two language tables, the parser for their
 * format, the loading calls, message boxes and the software id. The thread locale selects the
 * table, and a locale of 0 leaves the choice to the desktop's environment. Most expectations are
 * literal texts, so the locale must be set before a string is loaded.
 */
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "language/dialogs/Countries.h"
#include "language/include/Language.h"
#include "language/strings/LanguageTables.h"
#include "language/strings/StringTable.h"
#include "platform/DeploymentSettings.h"
#include "platform/ThreadLocale.h"
#include "platform/profile/ProfileStore.h"
#include "qtglue/testkit/ModalScript.h"

namespace {

using language::Language;

class Strings : public ::testing::Test {
protected:
    // Fixes English so that the expected texts do not depend on the desktop running the tests.
    void SetUp() override { SetThreadLocale(LOCALE_ENGLISH_US); }
    void TearDown() override { SetThreadLocale(0); }
};

TEST_F(Strings, BothTablesHoldTheSameKeysAndTheSystemsStringIds) {
    const auto& en = language::TableOf(Language::English);
    const auto& ja = language::TableOf(Language::Japanese);
    // Equal keys mean that an id found in one language is also found in the other. The count below
    // changes whenever a numbered string is added or removed.
    EXPECT_EQ(en.Keys(), ja.Keys());
    EXPECT_EQ(en.Ids().size(), 122u);
    for (unsigned id : {1u,     100u,   101u,   128u,   3000u,  3001u,  3002u,  4000u,  4008u,
                        5000u,  5007u,  20451u, 20472u, 20586u, 21000u, 21008u, 21100u, 21106u,
                        21107u, 21200u, 21208u, 21300u, 21301u, 21999u, 25000u, 25006u})
        EXPECT_NE(en.Find(id), nullptr) << id;
    // The id just after 20472 is a gap, which shows that lookup does not settle for a neighbour.
    EXPECT_EQ(en.Find(20473u), nullptr);

    // The country lists: the same countries, the index being the code.
    const auto& enCountries = language::Countries(Language::English);
    const auto& jaCountries = language::Countries(Language::Japanese);
    // Fatal on failure, because index 192, the last of 193, is read below.
    ASSERT_EQ(enCountries.size(), 193u);
    ASSERT_EQ(jaCountries.size(), 193u);
    EXPECT_EQ(enCountries[83], "Japan");
    EXPECT_EQ(jaCountries[83], "日本");
    EXPECT_EQ(enCountries[181], "United States");
    EXPECT_EQ(jaCountries[181], "アメリカ合衆国");
    EXPECT_EQ(jaCountries[192], "ジンバブエ");
}

TEST_F(Strings, LoadStringTakesTheTextAsItStandsAndCutsTheBufferFormOnACharacter) {
    // The old content must be replaced, by the text on success and by an empty string on failure.
    // The %1 stays in place, since loading does not fill it in.
    std::string text = "old";
    EXPECT_EQ(ToviraLoadString(5004, text), 1);
    EXPECT_EQ(text, "The character contained in %1 must be within the limits of 0-9 ");
    EXPECT_EQ(ToviraLoadString(21009, text), 0);
    EXPECT_EQ(text, "");

    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // The size includes the terminator, so 4 leaves room for three characters.
    EXPECT_EQ(ToviraLoadString(21999, buffer, 4), 1);  // "Undefined error"
    EXPECT_STREQ(buffer, "Und");
    EXPECT_EQ(buffer[4], 'x');  // only size bytes are touched

    SetThreadLocale(LOCALE_JAPANESE);
    std::memset(buffer, 'x', sizeof buffer);
    // Six bytes leave five for text. One character takes three and a second would need six, so
    // only one fits, and the rest of the given size is zeroed.
    EXPECT_EQ(ToviraLoadString(21999, buffer, 6), 1);  // three bytes a character
    EXPECT_STREQ(buffer, "不");
    EXPECT_EQ(buffer[5], 0);
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ToviraLoadString(21009, buffer, 8), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[7], 0);
}

TEST_F(Strings, TheLanguageFollowsTheLocaleSetOrTheDesktops) {
    // Only locale 0 consults LC_ALL. A non-zero locale other than Japanese, such as 2052, gives
    // English even on a Japanese desktop.
    struct Case {
        uint32_t locale;
        const char* desktop;
        const char* expected;
    } cases[] = {
        {LOCALE_ENGLISH_US, "ja_JP.UTF-8", "Option"},
        {LOCALE_JAPANESE, "C", "オプション"},
        {2052, "ja_JP.UTF-8", "Option"},
        {0, "ja_JP.UTF-8", "オプション"},
        {0, "de_DE.UTF-8", "Option"},
        {0, "", "Option"},
    };
    const char* saved = std::getenv("LC_ALL");
    // Copied, because setenv may invalidate the pointer that getenv returned.
    const std::string keep = saved ? saved : "";
    for (const auto& c : cases) {
        setenv("LC_ALL", c.desktop, 1);
        SetThreadLocale(c.locale);
        std::string text;
        ToviraLoadString(3000, text);
        EXPECT_EQ(text, c.expected) << c.locale << " " << c.desktop;
    }
    // An unset variable must become unset again, not empty.
    if (saved)
        setenv("LC_ALL", keep.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

TEST_F(Strings, WebAddressesComeFromTheDeploymentSettings) {
    // Id 3002 is also in the table, yet the overriding setting decides its text.
    deployment::Override(deployment::kSignUpUrl, "https://signup.example/join");
    std::string text;
    EXPECT_EQ(ToviraLoadString(3002, text), 1);
    EXPECT_EQ(text, "https://signup.example/join");
}

TEST(StringTableFormat, FaultyLinesAreNamed) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"1 \"a\"\n2 b\n", "line 2: malformed quoted text"},
        {"1 \"a\"\n2\n", "line 2: a key, blanks and a quoted text expected"},
        {"1 \"a\n", "line 1: malformed quoted text"},
        {"1 \"a\\q\"\n", "line 1: malformed quoted text"},
        {"1 \"a\" x\n", "line 1: malformed quoted text"},
        {"# c\n1 \"a\"\n1 \"b\"\n", "line 3: key given twice"},
        {"\"a\"\n", "line 1: a key, blanks and a quoted text expected"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(CStringTable::Parse(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // Accepted forms: leading blanks, a tab as separator, blanks after the text, CRLF and empty
    // lines. Escapes become a quote, a newline and a backslash, and the blank inside the quotes is
    // kept.
    auto table = CStringTable::Parse("  7\t\"say \\\"hi\\\"\\n\\\\ \"  \r\n\n", nullptr);
    ASSERT_TRUE(table);
    EXPECT_EQ(*table->Find(7u), "say \"hi\"\n\\ ");
}

TEST_F(Strings, MessageBoxShowsTheStringWithItsButtonsAndReturnsThePressedOne) {
    EXPECT_EQ(ToviraMessageBox(21009, MB_OK), 0u);  // no such string: nothing shown

    QString shown;
    QString defaultButton;
    CModalScript script;
    script.On("messagebox", [&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        shown = box->text();
        defaultButton = box->defaultButton()->objectName();
        // Buttons carry their result id as object name. Yes is clicked while No is the default, so
        // the returned value must come from the click.
        box->findChild<QPushButton*>(QString::number(IDYES))->click();
    });
    script.Start();
    EXPECT_EQ(ToviraMessageBox(25004, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2), IDYES);
    EXPECT_EQ(shown, "Please restart Tovira to activate the modifications");
    EXPECT_EQ(defaultButton, QString::number(IDNO));
}

TEST_F(Strings, AWorkersMessageBoxIsShownByTheGuiThreadWhichKeepsRunning) {
    CModalScript script;
    script.On("messagebox", [](QWidget* w) {
        qobject_cast<QMessageBox*>(w)->findChild<QPushButton*>(QString::number(IDCANCEL))->click();
    });
    script.Start();
    // Zero marks a box not yet answered, since a pressed button returns a non-zero id.
    std::atomic<unsigned> result{0};
    std::thread worker([&] { result = ToviraMessageBox(21201, MB_OKCANCEL); });
    // Keeps the event loop running, which the box needs while the worker is blocked in its call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.load() != 0; }, 10000));
    worker.join();
    EXPECT_EQ(result.load(), IDCANCEL);
}

TEST_F(Strings, SoftwareIdFollowsTheLanguageAndTheStoredCode) {
    app_profile::SetProgramKey("language_tests_sid");
    app_profile::WriteText("OPTION", "", "");
    EXPECT_STREQ(GetSID(), "181TVNS30");
    SetThreadLocale(LOCALE_JAPANESE);
    EXPECT_STREQ(GetSID(), "083TVNS30");
    SetThreadLocale(LOCALE_ENGLISH_US);
    // The stored code replaces only the middle part: 181 from the language, then ABCD, then 30.
    app_profile::WriteText("OPTION", "", "ABCD");
    EXPECT_STREQ(GetSID(), "181ABCD30");
}

}  // namespace
