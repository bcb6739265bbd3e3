/*
 * Checks how settings and user data are stored and read back, through CLPrivateProfile and
 * CUserData. The base fixture gives each test an empty store of its own, so values written in one
 * test do not show up in another. Most checks write through one object and read through the same
 * or a fresh one; the password test also looks at the raw store file.
 */
#include <fstream>
#include <sstream>

#include "lobby/tests/LobbyTestSupport.h"
#include "platform/Paths.h"

namespace {

class Profile : public LobbyTestBase {
protected:
    // Reads the file itself and not through a profile, so a test sees the stored form instead of
    // the decoded one.
    std::string StoreText() {
        std::ifstream in(CProfileStore::CurrentUser().FilePath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(Profile, RegistryPathsAndValues) {
    // The second argument selects registry paths (1) or an ini file (0). The root is matched
    // without regard to case and removed from m_strPath, which gains a closing backslash.
    CLPrivateProfile profile("hkey_current_user\\Software\\QMT\\Default", 1);
    EXPECT_EQ(profile.m_strPath, "Software\\QMT\\Default\\");
    EXPECT_EQ(profile.Write("Mirror", "NUM", 2), 1);
    EXPECT_EQ(profile.Write("Mirror", 0, "http://a/"), 1);
    EXPECT_EQ(profile.Get("Mirror", "NUM", 0), 2);
    EXPECT_EQ(profile.Get("mirror", 0, ""), "http://a/");  // names ignore case
    // An empty value can be written, but reading it gives the default, just like a missing entry.
    EXPECT_EQ(profile.Write("Mirror", "Empty", ""), 1);
    EXPECT_EQ(profile.Get("Mirror", "Empty", "def"), "def");
    EXPECT_EQ(profile.Get("Mirror", "Missing", 7), 7);

    CLPrivateProfile unknownRoot("HKEY_CLASSES_ROOT\\x", 1);
    // An unknown root makes a write return 0 and a read return the default.
    EXPECT_EQ(unknownRoot.Write("S", "N", "v"), 0);
    EXPECT_EQ(unknownRoot.Get("S", "N", "def"), "def");
    CLPrivateProfile machine("HKEY_LOCAL_MACHINE\\Software\\QMT", 1);
    EXPECT_EQ(machine.Write("S", "N", "v"), 0);  // read only
}

TEST_F(Profile, IniFileMode) {
    const std::string file = m_home + "/Server.ini";
    CLPrivateProfile ini(file.c_str(), 0);
    EXPECT_EQ(ini.Write("Servers", "Count", 3), 1);
    EXPECT_EQ(ini.Write("Servers", 1, "lobby.example"), 1);
    EXPECT_EQ(ini.Get("Servers", "Count", 0), 3);
    EXPECT_EQ(ini.Get("Servers", 1, ""), "lobby.example");
    CLPrivateProfile none("", 0);
    EXPECT_EQ(none.Write("S", "N", "v"), 0);
}

TEST_F(Profile, SaveAfterEmptyKeepsTheStoredRecord) {
    CUserData a;
    a.m_strSection = "Default";
    a.m_strUID = kUid;
    a.m_strPWD = kPassword;
    a.m_strNIC = "Nick";
    a.m_strMIL = "me@example.org";
    ASSERT_EQ(a.Save(), 1);
    // Empty clears the user's fields but keeps the section, so the Save that follows still aims at
    // the same record and must not overwrite it with blanks.
    a.Empty();
    EXPECT_EQ(a.m_strSection, "Default");
    a.Save();
    // A fresh object, so the values below can come only from the store.
    CUserData b;
    b.m_strSection = "Default";
    b.Load();
    EXPECT_EQ(b.m_strUID, kUid);
    EXPECT_EQ(b.m_strPWD, kPassword);
    EXPECT_EQ(b.m_strNIC, "Nick");
    EXPECT_EQ(b.m_strMIL, "me@example.org");
    EXPECT_EQ(b.m_strLNM, "");
}

TEST_F(Profile, StoredPasswordIsNeverInTheClear) {
    CLPrivateProfile profile("HKEY_CURRENT_USER\\Software\\QMT", 1);
    ASSERT_EQ(profile.WritePassword("Default", "PWD", "Very-Secret-77"), 1);
    EXPECT_EQ(profile.GetPassword("Default", "PWD", ""), "Very-Secret-77");
    const std::string text = StoreText();
    EXPECT_EQ(text.find("Very-Secret-77"), std::string::npos);
    // The older scrambled form must not be in the file either, although GetPassword still accepts
    // it.
    EXPECT_EQ(text.find(CLPrivateProfile::OldPasswordForm("PWD", "Very-Secret-77")),
              std::string::npos);
    EXPECT_EQ(profile.GetPassword("Default", "Missing", "def"), "def");
}

TEST_F(Profile, OlderScrambledFormStillReads) {
    CLPrivateProfile profile("HKEY_CURRENT_USER\\Software\\QMT", 1);
    struct Case {
        const char* name;
        const char* password;
    } cases[] = {
        {"PWD", "aPPle-P"},  // key "P" inside the password
        {"pwd", "Quite-Q"},  // lower-case name: the fallback key "Q"
        {"PWD", "plain123"},
    };
    for (const Case& c : cases) {
        const std::string old = CLPrivateProfile::OldPasswordForm(c.name, c.password);
        // The old form is written through c_str(), where a zero character would cut it short.
        EXPECT_EQ(old.find('\0'), std::string::npos);
        // Stored as an ordinary value, the way an older record looks; GetPassword has to recognise
        // the form by itself.
        ASSERT_EQ(profile.Write("Default", c.name, old.c_str()), 1);
        EXPECT_EQ(profile.GetPassword("Default", c.name, ""), c.password) << c.name;
    }
}

TEST_F(Profile, SignInReplyAdsSkipMissingEntries) {
    CUserData u;
    u.m_arrADV = {"old"};
    // The count is 3 but ADV2 is missing: the two entries found replace "old" and close up in
    // order.
    u.Parse("<IPA>198.51.100.1</IPA><ADV CNT=3><ADV1>a</ADV1><ADV3>c</ADV3></ADV>");
    EXPECT_EQ(u.m_arrADV, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(u.m_strIPA, "198.51.100.1");
    // This reply has no IPA field, so the address from the first reply stays.
    u.Parse("<ADV CNT=0></ADV>");
    EXPECT_EQ(u.m_arrADV.size(), 2u);  // no count: the list stays
    EXPECT_EQ(u.m_strIPA, "198.51.100.1");
}

}  // namespace
