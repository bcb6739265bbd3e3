#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/DebugOutput.h"

namespace {

std::string FreshDirectory() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/debug-output-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

mode_t Permissions(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The sink reads its environment once per process, so each case writes from
// a child process of its own (the threadsafe style starts it afresh).
void WriteOneLineInFreshProcess(const std::string& path) {
    setenv("TOVIRA_DEBUG_FILE", path.c_str(), 1);
    umask(022);
    OutputDebugString("INVITE sip:810000000002@127.0.0.1 SIP/2.0\n");
    std::exit(0);
}

// The child runs the test again from its start: it finds the parent's
// directory in the environment instead of making one of its own.
class DebugFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (const char* inherited = std::getenv(kDirVariable)) {
            m_dir = inherited;
            m_inChild = true;
            return;
        }
        m_dir = FreshDirectory();
        ASSERT_FALSE(m_dir.empty());
        setenv(kDirVariable, m_dir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv(kDirVariable);
        std::filesystem::remove_all(m_dir);
    }
    static constexpr const char* kDirVariable = "TOVIRA_DEBUG_OUTPUT_TEST_DIR";
    std::string m_dir;
    bool m_inChild = false;
};

TEST_F(DebugFileTest, ANewDebugFileIsReadableByItsOwnerOnly) {
    const std::string path = m_dir + "/debug.log";
    EXPECT_EXIT(WriteOneLineInFreshProcess(path), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Permissions(path), 0600u);
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "INVITE sip:810000000002@127.0.0.1 SIP/2.0");
}

TEST_F(DebugFileTest, AnOlderWorldReadableDebugFileIsNarrowedAndKept) {
    const std::string path = m_dir + "/debug.log";
    if (!m_inChild) {
        std::ofstream(path) << "earlier line\n";
        chmod(path.c_str(), 0644);
    }
    EXPECT_EXIT(WriteOneLineInFreshProcess(path), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Permissions(path), 0600u);
    std::ifstream in(path);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "earlier line");
    EXPECT_EQ(second, "INVITE sip:810000000002@127.0.0.1 SIP/2.0");
}

}  // namespace
