/*
 * Seals secrets with ProtectSecret and opens them with UnprotectSecret against a key file in a
 * temporary directory. The cases cover the form of the protected text, the changes of key, machine
 * id or text that make it unreadable, and how the key file is created, narrowed, refused or set
 * aside. The fixture redirects the key path through a setting, so a test switches key or machine
 * by pointing that setting elsewhere and back. The last test leaves the setting alone and looks at
 * the default location.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/profile/SecretProtection.h"
#include "testkit/TempDirectory.h"

namespace {
// Points secret protection at a key file of the test's own.
class SecretProtection : public ::testing::Test {
protected:
    void SetUp() override { SetSecretKeyFileForTesting(KeyPath()); }
    void TearDown() override {
        // Both overrides are undone here because they outlive the fixture: a failed ASSERT can end
        // a test while the machine id is still redirected.
        SetSecretKeyFileForTesting("");
        SetMachineIdFileForTesting("");
    }
    std::string KeyPath() const { return dir.File("secret.key"); }
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        // The mask keeps the set-id and sticky bits too. A file that cannot be examined gives 0,
        // which never equals the 0600 the tests expect.
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    TempDirectory dir;
};

TEST_F(SecretProtection, SecretsComeBackAndTheirProtectedFormHidesThem) {
    // The fourth secret is built with its length, 4 + 1 + 3 = 8, so the zero byte and the text
    // after it are kept; the bare literal would end after "with".
    const std::string secrets[] = {"", "pa55word", "p\xC3\xA4sswort \xE6\x97\xA5",
                                   std::string("with\0nul", 8), std::string(5000, 'x')};
    for (const auto& secret : secrets) {
        const std::string sealed = ProtectSecret(secret);
        ASSERT_EQ(sealed.rfind("P1:", 0), 0u) << sealed;
        EXPECT_TRUE(LooksProtected(sealed));
        // The empty string is found in any text and a very short one could turn up by chance, so
        // only longer secrets are searched for.
        if (secret.size() > 3) {
            EXPECT_EQ(sealed.find(secret), std::string::npos);
        }
        for (unsigned char c : sealed)
            EXPECT_TRUE(c > 0x20 && c < 0x7f);  // storable as profile text
        EXPECT_EQ(UnprotectSecret(sealed), secret);
        EXPECT_NE(ProtectSecret(secret), sealed) << "a fresh nonce for every value";
    }
    // The fixture only names the key file; the first ProtectSecret above created it.
    EXPECT_EQ(Mode(KeyPath()), 0600u);
}

TEST_F(SecretProtection, AValueDoesNotDecryptUnderAnotherKeyMachineOrAfterTampering) {
    const std::string sealed = ProtectSecret("pa55word");
    ASSERT_TRUE(UnprotectSecret(sealed));

    SetSecretKeyFileForTesting(dir.File("other-user.key"));  // another account's key
    EXPECT_FALSE(UnprotectSecret(sealed));
    SetSecretKeyFileForTesting(KeyPath());

    TempDirectory::Put(dir.File("machine-id"), "0123456789abcdef0123456789abcdef\n");
    // The right key is back in place, so the machine id is now the only thing that differs from
    // the time of sealing.
    SetMachineIdFileForTesting(dir.File("machine-id"));  // the same key file on another machine
    EXPECT_FALSE(UnprotectSecret(sealed));
    SetMachineIdFileForTesting(
        dir.File("no-machine-id"));  // a machine without an id protects nothing
    // An empty result means failure. It cannot be mistaken for a protected value, since even an
    // empty secret seals to text that begins with P1:.
    EXPECT_EQ(ProtectSecret("pa55word"), "");
    EXPECT_FALSE(UnprotectSecret(sealed));
    SetMachineIdFileForTesting("");
    // Opening the value again shows that the refusals came from the changed settings and that the
    // key file was left as it was.
    ASSERT_EQ(UnprotectSecret(sealed), "pa55word");

    std::string flipped = sealed;
    // Index 10 lies beyond the three-character prefix, so the body is hit, and picking between two
    // letters makes sure the character really changes.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    std::string shortened = sealed.substr(0, sealed.size() - 4);
    // The fifth value keeps the full length: the seven characters P1:!!!! stand in for the first
    // seven, so only the content is wrong. The last changes nothing but the prefix.
    for (const std::string& bad :
         {flipped, shortened, std::string("P1:"), std::string("pa55word"),
          std::string("P1:!!!!") + sealed.substr(7), "P2:" + sealed.substr(3)})
        EXPECT_FALSE(UnprotectSecret(bad)) << bad;
    EXPECT_FALSE(LooksProtected("pa55word"));
    // The right prefix is not enough; what follows it counts as well.
    EXPECT_FALSE(LooksProtected("P1:abc"));
}

TEST_F(SecretProtection, AKeyFileThatIsNotTheUsersOwnIsNarrowedOrRefusedButNeverReplaced) {
    const std::string sealed = ProtectSecret("pa55word");
    ASSERT_EQ(chmod(KeyPath().c_str(), 0644), 0);
    EXPECT_EQ(UnprotectSecret(sealed), "pa55word");
    EXPECT_EQ(Mode(KeyPath()), 0600u);

    // The key has to go first, as symlink fails when the path already exists.
    ASSERT_EQ(unlink(KeyPath().c_str()), 0);
    // The link's target does not exist. Code that followed the link while creating a key would
    // make elsewhere.key, which the last check rules out.
    ASSERT_EQ(symlink(dir.File("elsewhere.key").c_str(), KeyPath().c_str()), 0);
    EXPECT_EQ(ProtectSecret("pa55word"), "") << "a key file reached through a link is not used";
    EXPECT_NE(access(dir.File("elsewhere.key").c_str(), F_OK), 0);
}

TEST_F(SecretProtection, AKeyFileOfTheWrongSizeIsSetAsideAndANewKeyMade) {
    const std::string before = ProtectSecret("pa55word");
    ASSERT_TRUE(UnprotectSecret(before));
    // One file of 9 bytes and one of 33, a single byte more than a good key's 32, so both short
    // and overlong files must be noticed.
    for (const std::string& damaged : {std::string("too short"), std::string(33, 'k')}) {
        TempDirectory::Put(KeyPath(), damaged);
        std::string debug;
        // The capture writes to a local of this pass and must be removed before that local dies.
        // Only EXPECTs stand in between, since a failed ASSERT would return with it still set.
        SetDebugCapture([&debug](const std::string& line) { debug += line; });
        EXPECT_FALSE(UnprotectSecret(before)) << "nothing is made by reading";
        EXPECT_EQ(TempDirectory::Contents(KeyPath()), damaged);
        EXPECT_NE(debug.find("is damaged"), std::string::npos) << debug;

        // Sealing needs a key, so this call, unlike the read above, moves the damaged file away
        // and makes a new one.
        const std::string after = ProtectSecret("n3wpass");
        SetDebugCapture({});
        ASSERT_FALSE(after.empty()) << "saving a password is never refused for good";
        EXPECT_EQ(UnprotectSecret(after), "n3wpass");
        EXPECT_FALSE(UnprotectSecret(before)) << "secrets of the old key no longer read";
        EXPECT_EQ(TempDirectory::Contents(KeyPath()).size(), 32u);
        EXPECT_EQ(Mode(KeyPath()), 0600u);
        std::string aside;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            if (entry.path().filename().string().rfind("secret.key.corrupt-", 0) == 0)
                aside = entry.path();
        ASSERT_FALSE(aside.empty());
        EXPECT_EQ(TempDirectory::Contents(aside), damaged);
        EXPECT_NE(debug.find("replaced by a new key"), std::string::npos) << debug;
        // Otherwise the second pass could find the first pass's file and compare it with the wrong
        // contents.
        std::filesystem::remove(aside);
    }
}

TEST_F(SecretProtection, ProcessesAndThreadsMakingTheKeyAtOnceAgreeOnIt) {
    constexpr int kProcesses = 4, kThreads = 2;
    auto sealedFile = [&](int c, int t) {
        return dir.File("sealed" + std::to_string(c) + "-" + std::to_string(t));
    };
    auto secret = [](int c, int t) {
        return "secret " + std::to_string(c) + "-" + std::to_string(t);
    };
    // The pipe is a starting gate. Nothing is ever written to it: each child blocks in read until
    // the last write end is closed, and then read returns 0.
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    pid_t children[kProcesses];
    for (int c = 0; c < kProcesses; ++c) {
        children[c] = fork();
        if (children[c] == 0) {
            // Each child inherits a copy of the write end; if it kept its own open, end of file
            // would never come.
            close(start[1]);
            char go;
            if (read(start[0], &go, 1) < 0) _exit(2);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back(
                    [&, t] { TempDirectory::Put(sealedFile(c, t), ProtectSecret(secret(c, t))); });
            for (auto& thread : threads) thread.join();
            // Leaves without returning into the test, so a child never runs the fixture's teardown
            // or reports results of its own.
            _exit(0);
        }
        ASSERT_GT(children[c], 0);
    }
    close(start[0]);
    close(start[1]);  // all start now
    for (int c = 0; c < kProcesses; ++c) {
        int status = 0;
        ASSERT_EQ(waitpid(children[c], &status, 0), children[c]);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // One key file must open all 4 * 2 = 8 values; a value sealed with a key that lost the race
    // would fail here.
    for (int c = 0; c < kProcesses; ++c)
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(UnprotectSecret(TempDirectory::Contents(sealedFile(c, t))), secret(c, t));
}

TEST(SecretProtectionDefault, TheKeyLivesInTheUsersDataDirectoryReadableByTheUserAlone) {
    // Without the variable there is no path to check, so the test is skipped before any key is
    // made.
    if (!std::getenv("XDG_DATA_HOME")) GTEST_SKIP() << "run under ctest: it sets the test home";
    const std::string sealed = ProtectSecret("pa55word");
    ASSERT_FALSE(sealed.empty());
    EXPECT_EQ(UnprotectSecret(sealed), "pa55word");
    const std::string key = std::string(std::getenv("XDG_DATA_HOME")) + "/Tovira/secret.key";
    struct stat st {};
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
}
}  // namespace
