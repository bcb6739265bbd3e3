// The database and every file beside it are the owner's alone, whatever the
// umask, and are named after the database's real path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "service/AdminCommand.h"
#include "service/DatabaseFiles.h"
#include "service/InstanceLock.h"
#include "service/tests/ServiceFixture.h"

namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// Runs with the most open umask there is, put back at the end.
class ServiceDatabaseFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = MakeTempDir();
        m_umask = umask(0);
        m_config = service::ServiceConfig::Defaults();
        m_config.passwordIterations = 1000;
    }
    void TearDown() override {
        umask(m_umask);
        fs::remove_all(m_dir);
    }
    std::string m_dir;
    mode_t m_umask = 022;
    service::ServiceConfig m_config;
};

TEST_F(ServiceDatabaseFilesTest, EveryFileIsTheOwnersAloneWhateverTheUmask) {
    const std::string db = m_dir + "/service.db";
    // A database of an older run, left readable by all, is closed up too.
    std::ofstream(db).close();
    std::ofstream(db + "-wal").close();
    chmod(db.c_str(), 0644);
    chmod((db + "-wal").c_str(), 0666);
    {
        service::ServiceContext ctx(m_config, db);
        std::ostringstream out, err;
        ASSERT_EQ(service::AdminCommand(ctx, out, err).Run({"seed-demo"}), 0) << err.str();
        service::InstanceLock lock(db);
        ASSERT_TRUE(lock.Held());
        ASSERT_TRUE(ctx.outbox.WriteWelcome("new@tovira.test", "810000000042", "first-pw"));
        for (const std::string suffix :
             {"", "-wal", "-shm", ".lock", ".pinkey", ".outbox/810000000042.eml"})
            EXPECT_EQ(ModeOf(db + suffix), 0600u) << suffix;
        EXPECT_EQ(ModeOf(db + ".outbox"), 0700u);
    }
    // A welcome file of an older run is closed up when it is written again.
    chmod((db + ".outbox/810000000042.eml").c_str(), 0644);
    service::ServiceContext again(m_config, db);
    ASSERT_TRUE(again.outbox.WriteWelcome("new@tovira.test", "810000000042", "second-pw"));
    EXPECT_EQ(ModeOf(db + ".outbox/810000000042.eml"), 0600u);
}

TEST_F(ServiceDatabaseFilesTest, EveryNameOfTheFileLeadsToTheSameFilesAndLock) {
    fs::create_directories(m_dir + "/real");
    fs::create_directories(m_dir + "/elsewhere");
    const std::string db = m_dir + "/real/service.db";
    const std::string link = m_dir + "/elsewhere/link.db";
    fs::create_symlink(db, link);  // a link to a file not there yet
    fs::create_directory_symlink(m_dir + "/real", m_dir + "/dir");  // a link to the folder
    EXPECT_THROW(service::RealDatabasePath(link), std::runtime_error)
        << "nothing behind the link yet";
    const std::string real = service::RealDatabasePath(m_dir + "/./real/../real/service.db");
    EXPECT_EQ(real, fs::canonical(m_dir).string() + "/real/service.db");
    EXPECT_EQ(service::RealDatabasePath(m_dir + "/dir/service.db"), real);

    service::ServiceContext first(m_config, db);
    EXPECT_EQ(first.dbPath, real);
    EXPECT_EQ(service::RealDatabasePath(link), real);
    service::InstanceLock held(db);
    ASSERT_TRUE(held.Held());
    EXPECT_FALSE(service::InstanceLock(link).Held());
    EXPECT_FALSE(service::InstanceLock(m_dir + "/dir/service.db").Held());
    // A context opened through the link uses the first one's PIN key.
    service::ServiceContext second(m_config, link);
    EXPECT_EQ(second.dbPath, real);
    const std::string sealed = first.pins.Seal("81000042");
    EXPECT_EQ(second.pins.Unseal(sealed).value_or(""), "81000042");
    EXPECT_FALSE(fs::exists(link + ".pinkey"));
    EXPECT_FALSE(fs::exists(link + ".lock"));
    EXPECT_THROW(service::RealDatabasePath(m_dir + "/no-such-folder/service.db"),
                 std::runtime_error);
}

}  // namespace
