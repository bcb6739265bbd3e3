/*
 * Runs CProfileStore and the app_profile functions against real files and checks both the results
 * and what is left on disk: contents, mode bits, lock file and copies set aside. DebugLines and a
 * user notice handler catch what the store reports. Most tests work in a directory of their own.
 * The last two use the real store locations and skip themselves unless the test home is set.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <mutex>

#include "platform/DebugOutput.h"
#include "platform/UserNotice.h"
#include "platform/profile/ProfileFile.h"
#include "platform/profile/ProfileStore.h"
#include "testkit/TempDirectory.h"

namespace {
// Collects the debug output of one test.
class DebugLines {
public:
    // The callback keeps a pointer to this object, so the capture must not outlast it; the
    // destructor removes it. The lock is there because output may come from another thread.
    DebugLines() {
        SetDebugCapture([this](const std::string& line) {
            std::lock_guard g(m_lock);
            m_text += line;
        });
    }
    // Runs before the members are destroyed, so the callback is replaced while the lock and the
    // text still exist.
    ~DebugLines() { SetDebugCapture({}); }
    std::string Text() {
        std::lock_guard g(m_lock);
        return m_text;
    }

private:
    std::mutex m_lock;
    std::string m_text;
};

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename());
    // Directory order is unspecified; sorting lets the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ProfileStore, ValuesKeepTheirTypeAndNamesMatchWithoutCase) {
    TempDirectory dir;
    CProfileStore store(dir.File("QMT/registry.ini"));  // the directory is made on the first write
    ASSERT_TRUE(store.WriteText("tovira\\OPTION", "LookupServer", "lookup.example"));
    ASSERT_TRUE(store.WriteInteger("tovira\\OPTION", "FarlineTransport", 1));

    auto text = store.Read("TOVIRA\\option", "lookupserver");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->type, ProfileValue::Type::Text);
    EXPECT_EQ(text->text, "lookup.example");
    // A second store on the same path: the value must come from the file, not from the memory of
    // the store that wrote it.
    auto integer = CProfileStore(store.FilePath()).Read("Tovira\\Option\\", "FARLINETRANSPORT");
    ASSERT_TRUE(integer);
    EXPECT_EQ(integer->type, ProfileValue::Type::Integer);
    EXPECT_EQ(integer->integer, 1);

    // Writing under another spelling replaces the value, keeping the first spelling.
    ASSERT_TRUE(store.WriteText("TOVIRA\\OPTION", "LOOKUPSERVER", "other.example"));
    EXPECT_EQ(store.Names("tovira\\option"),
              (std::vector<std::string>{"LookupServer", "FarlineTransport"}));
    EXPECT_EQ(store.Read("tovira\\OPTION", "LookupServer")->text, "other.example");

    EXPECT_TRUE(store.Remove("tovira\\option", "lookupserver"));
    EXPECT_FALSE(store.Read("tovira\\OPTION", "LookupServer"));
    // Removing a value that does not exist counts as success, since the wanted state already
    // holds.
    EXPECT_TRUE(store.Remove("tovira\\option", "never-there"));
    EXPECT_FALSE(store.Read("missing", "x"));

    struct stat st {};
    ASSERT_EQ(stat(store.FilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The lock file stays beside the profile, and no temporary file remains after the writes.
    EXPECT_EQ(FilesIn(dir.File("QMT")),
              (std::vector<std::string>{"registry.ini", "registry.ini.lock"}));
}

// Finds the copies by the start of their names, since the rest differs from copy to copy. Returns
// full paths in sorted order.
std::vector<std::string> CopiesAside(const TempDirectory& dir) {
    std::vector<std::string> copies;
    for (const auto& name : FilesIn(dir.Path()))
        if (name.rfind("registry.ini.corrupt-", 0) == 0) copies.push_back(dir.File(name));
    return copies;
}

TEST(ProfileStore, OneBadLineLosesNothingThatReadsAndACopyOfTheFileIsKept) {
    TempDirectory dir;
    const std::string path = dir.File("registry.ini");
    // The third line has no '=', with good entries before and after it, so a reader that stopped
    // at the damage would lose NIC.
    const std::string damaged =
        "[tovira]\nUID=\"123456789012\"\n\x13\x37 garbage \xff\n[Default]\nNIC=\"aki\"\n";
    TempDirectory::Put(path, damaged);
    DebugLines debug;
    CProfileStore store(path);

    const auto uid = store.Read("tovira", "UID");
    ASSERT_TRUE(uid) << "a value before the damaged line";
    EXPECT_EQ(uid->text, "123456789012");
    const auto nic = store.Read("Default", "NIC");
    ASSERT_TRUE(nic) << "a value after the damaged line";
    EXPECT_EQ(nic->text, "aki");
    const std::string said = "has lines that do not read (line 3: no '=' in an entry)";
    EXPECT_NE(debug.Text().find(said), std::string::npos) << debug.Text();
    // Searches again from one character past the first hit. Two reads of the same content must
    // give one report, not two.
    EXPECT_EQ(debug.Text().find(said, debug.Text().find(said) + 1), std::string::npos)
        << "reported once per content";
    EXPECT_EQ(TempDirectory::Contents(path), damaged) << "reading never changes the file";

    // The first write drops the bad line from the file, so the damaged text must have been copied
    // by then. Reading alone made no copy.
    ASSERT_TRUE(store.WriteText("tovira", "NIC", "nick"));
    const auto copies = CopiesAside(dir);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(TempDirectory::Contents(copies[0]), damaged);
    struct stat st {};
    ASSERT_EQ(stat(copies[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(debug.Text().find("a copy of it is kept as " + copies[0]), std::string::npos)
        << debug.Text();
    // The new NIC goes to the end of [tovira]; the NIC of [Default] is another value and stays as
    // it was.
    EXPECT_EQ(TempDirectory::Contents(path),
              "[tovira]\nUID=\"123456789012\"\nNIC=\"nick\"\n[Default]\nNIC=\"aki\"\n");

    // The file reads whole now: later writes keep no further copies.
    ASSERT_TRUE(store.WriteText("tovira", "NIC", "other"));
    EXPECT_EQ(CopiesAside(dir).size(), 1u);

    // A file damaged again gets its own copy beside the first.
    TempDirectory::Put(path, damaged);
    ASSERT_TRUE(store.WriteText("tovira", "NIC", "nick"));
    // Both damaged texts are the same, yet the second copy must not take the place of the first.
    EXPECT_EQ(CopiesAside(dir).size(), 2u);
}

TEST(ProfileStore, AFileTooLargeToBeAProfileIsSetAsideNotOverwritten) {
    TempDirectory dir;
    const std::string path = dir.File("registry.ini");
    // Ten bytes over the limit. The filler is one long comment, so the text is well formed and its
    // size is the sole reason to refuse it.
    const std::string huge = "[a]\nx=\"1\"\n" + std::string(profile_file::kLargestText, ';');
    TempDirectory::Put(path, huge);
    DebugLines debug;
    CProfileStore store(path);
    // Not even the good entry at the top is read from a file that is too large.
    EXPECT_FALSE(store.Read("a", "x"));
    ASSERT_TRUE(store.WriteText("a", "y", "2"));
    const auto aside = CopiesAside(dir);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(TempDirectory::Contents(aside[0]).size(), huge.size());
    // The new file starts empty: x is not carried over and lives on in the copy set aside.
    EXPECT_EQ(TempDirectory::Contents(path), "[a]\ny=\"2\"\n");
    EXPECT_NE(debug.Text().find("larger than any profile"), std::string::npos) << debug.Text();
}

TEST(ProfileStore, AFileThatCannotBeWrittenIsToldToTheUserOncePerFile) {
    TempDirectory dir;
    const std::string path = dir.File("registry.ini");
    TempDirectory::Put(path, "[a]\nx=\"1\"\n");
    // A directory cannot be opened for writing, so taking the lock fails, for root as well.
    ASSERT_EQ(mkdir((path + ".lock").c_str(), 0700), 0);  // no writer can lock it
    std::vector<std::string> notices;
    // The handler refers to a local vector, so it must be taken off again before the test returns.
    SetUserNoticeHandler([&notices](const std::string& text) { notices.push_back(text); });
    CProfileStore store(path);
    EXPECT_FALSE(store.WriteText("a", "y", "2"));
    EXPECT_FALSE(store.WriteInteger("a", "z", 3));
    EXPECT_FALSE(CProfileStore(path, true).WriteText("a", "y", "2")) << "read only: no notice";
    SetUserNoticeHandler({});
    // Two failed writes to one file, a text and an integer, give a single notice.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(path + " cannot be written (cannot open the lock"), std::string::npos)
        << notices[0];
    // Reading works even though the lock cannot be opened.
    EXPECT_EQ(store.Read("a", "x")->text, "1");
    EXPECT_EQ(TempDirectory::Contents(path), "[a]\nx=\"1\"\n");
}

TEST(ProfileStore, AProfileReachedThroughALinkStaysALinkAndKeepsItsMode) {
    TempDirectory dir;
    ASSERT_EQ(mkdir(dir.File("dotfiles").c_str(), 0700), 0);
    const std::string real = dir.File("dotfiles/registry.ini");
    TempDirectory::Put(real, "[a]\nx=\"1\"\n");
    // Differs from the 0600 that a new profile gets, so the check at the end shows that the mode
    // of the existing file was kept.
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink(real.c_str(), dir.File("registry.ini").c_str()), 0);

    ASSERT_TRUE(CProfileStore(dir.File("registry.ini")).WriteText("a", "y", "2"));
    struct stat st {};
    // lstat looks at the link itself. Renaming a new file over the link's own path would have left
    // a regular file here and the target unchanged.
    ASSERT_EQ(lstat(dir.File("registry.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(TempDirectory::Contents(real), "[a]\nx=\"1\"\ny=\"2\"\n");
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(ProfileStore, WritesThatCannotSucceedReportFailureAndChangeNothing) {
    TempDirectory dir;
    const std::string path = dir.File("registry.ini");
    TempDirectory::Put(path, "[a]\nx=\"1\"\n");

    // The second argument makes the store read only: reads work, while each kind of write is
    // refused.
    CProfileStore readOnly(path, true);
    EXPECT_EQ(readOnly.Read("a", "x")->text, "1");
    EXPECT_FALSE(readOnly.WriteText("a", "x", "2"));
    EXPECT_FALSE(readOnly.WriteInteger("a", "y", 2));
    EXPECT_FALSE(readOnly.Remove("a", "x"));

    CProfileStore store(path);
    // An '=' in a name or a line break in a section would not read back as written, so the store
    // refuses both and leaves the file alone.
    EXPECT_FALSE(store.WriteText("a", "bad=name", "2"));
    EXPECT_FALSE(store.WriteText("a\nb", "x", "2"));
    EXPECT_EQ(TempDirectory::Contents(path), "[a]\nx=\"1\"\n");

    // A path that is a directory is not a file to replace.
    ASSERT_EQ(mkdir(dir.File("dir.ini").c_str(), 0700), 0);
    // The write must fail and leave the directory in place.
    EXPECT_FALSE(CProfileStore(dir.File("dir.ini")).WriteText("a", "x", "1"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("dir.ini")));

    // Mode 0500 stops new files from being made in the directory, even though the profile itself
    // could still be written. Root is not bound by the mode, so the check would fail there.
    if (geteuid() != 0) {  // root writes anywhere
        ASSERT_EQ(chmod(dir.Path().c_str(), 0500), 0);
        EXPECT_FALSE(store.WriteText("a", "x", "2"));
        // Given back before the contents are checked and the directory is cleaned up.
        chmod(dir.Path().c_str(), 0700);
        EXPECT_EQ(TempDirectory::Contents(path), "[a]\nx=\"1\"\n");
    }
}

// The tests that use the real per-user store run only in the test home that
// CTest gives them, never in the home of whoever runs the binary.
#define REQUIRE_TEST_HOME()                                               \
    if (!std::getenv("XDG_CONFIG_HOME") || !std::getenv("XDG_DATA_HOME")) \
    GTEST_SKIP() << "run under ctest: it sets the test home"

TEST(ProfileStore, TheUserAndMachineStoresLiveWhereTheProgramLooks) {
    // Must come first, since the skip returns from the test before any store is opened.
    REQUIRE_TEST_HOME();
    const char* config = std::getenv("XDG_CONFIG_HOME");
    EXPECT_EQ(CProfileStore::CurrentUser().FilePath(), std::string(config) + "/QMT/registry.ini");
    EXPECT_EQ(CProfileStore::LocalMachine().FilePath(), "/etc/xdg/QMT/registry.ini");
    EXPECT_FALSE(CProfileStore::LocalMachine().WriteText("tovira", "x", "1"));
}

TEST(AppProfile, OptionsLiveUnderTheProgramKeyAndIntegersReadFromText) {
    REQUIRE_TEST_HOME();
    // Checked before SetProgramKey below replaces the default.
    EXPECT_EQ(app_profile::ProgramKey(), "platform_profile_tests");  // the executable's base name
    // The process id keeps runs that share one test home from touching each other's values.
    app_profile::SetProgramKey("profile-test-" + std::to_string(getpid()));
    const std::string key = app_profile::ProgramKey();
    // An empty section means the program key itself, without a trailing backslash.
    EXPECT_EQ(app_profile::SectionPath(""), key);
    EXPECT_EQ(app_profile::SectionPath("OPTION"), key + "\\OPTION");

    ASSERT_TRUE(app_profile::WriteText("OPTION", "LookupServer", "lookup.example"));
    ASSERT_TRUE(app_profile::WriteInt("OPTION", "FarlineTransport", 1));
    ASSERT_TRUE(app_profile::WriteInt("", "Port", -5));
    // Reads through the store directly, to show in which section app_profile put the value.
    EXPECT_EQ(CProfileStore::CurrentUser().Read(key + "\\OPTION", "LookupServer")->text,
              "lookup.example");
    EXPECT_EQ(app_profile::GetText("option", "lookupserver", "def"), "lookup.example");
    EXPECT_EQ(app_profile::GetInt("OPTION", "FarlineTransport", 7), 1);
    // Integers convert to text on reading, just as texts convert to integers below.
    EXPECT_EQ(app_profile::GetText("OPTION", "FarlineTransport", "def"), "1");
    EXPECT_EQ(app_profile::GetInt("", "Port", 7), -5);
    EXPECT_EQ(app_profile::GetInt("OPTION", "Missing", 7), 7);
    EXPECT_EQ(app_profile::GetText("OPTION", "Missing", "def"), "def");

    // Leading blanks are skipped and reading stops at the first character that is not part of the
    // number, so " 5060 udp" gives 5060. Text without digits gives 0, not the default 7, because
    // the value exists. A number too large stops at INT_MAX.
    const struct {
        const char* text;
        int value;
    } texts[] = {{"42", 42}, {" 5060 udp", 5060},     {"-3x", -3}, {"abc", 0},
                 {"", 0},    {"99999999999", INT_MAX}};
    for (const auto& t : texts) {
        ASSERT_TRUE(app_profile::WriteText("OPTION", "Number", t.text));
        EXPECT_EQ(app_profile::GetInt("OPTION", "Number", 7), t.value) << t.text;
    }
    ASSERT_TRUE(app_profile::WriteText("OPTION", "Empty", ""));
    // GetText treats an empty text like a missing value and returns the default, while GetInt
    // above gives 0 for it.
    EXPECT_EQ(app_profile::GetText("OPTION", "Empty", "def"), "def");

    // The user store is shared by the whole test home: leave nothing behind.
    CProfileStore user = CProfileStore::CurrentUser();
    // Both sections need clearing, because Port was written directly under the program key.
    for (const std::string& section : {key + "\\OPTION", key})
        for (const auto& name : user.Names(section)) EXPECT_TRUE(user.Remove(section, name));
}
}  // namespace
