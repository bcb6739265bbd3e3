// The tovira-service program itself: restart keeps the data, a second
// service on the same database refuses to start, a busy voice-mail port is
// reported and the rest carries on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "httptext/TaggedText.h"
#include "lobbyscrambler/LobbyScrambler.h"
#include "service/tests/ProgramProcess.h"
#include "service/tests/ServiceFixture.h"

namespace {

// TOVIRA_BINARY_DIR must be set in the environment before these tests run.
std::string ServiceBinary() {
    return std::string(std::getenv("TOVIRA_BINARY_DIR")) + "/bin/tovira-service";
}

// A listening socket on a free loopback port; the port stays taken while it lives.
struct PortHolder {
    int fd = -1;
    int port = 0;
    PortHolder() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        // The port is left at 0, so bind takes a free one and getsockname below reads back which
        // it was.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 1);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~PortHolder() { close(fd); }
};

// The temporary closes its socket only after port has been read, which leaves the number free for
// the service to bind.
int FreePort() { return PortHolder().port; }

struct Result {
    int code;
    std::string output;
};

// Runs the program to its end, output and errors together.
Result RunToEnd(const std::string& args) {
    // The command passes through a shell, so args may use quotes to keep a value with spaces
    // together.
    FILE* p = popen((ServiceBinary() + " " + args + " 2>&1").c_str(), "r");
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // pclose waits for the program and returns a wait status, not an exit code. An end by signal
    // becomes -1.
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The service program until Stop; WaitReady waits for its "ready" line.
class ServiceProcess : public ProgramProcess {
public:
    // exec makes the service take the shell's place, so the process id held by the base class is
    // the service's own. Stop's SIGTERM then reaches it directly and the exit code is the
    // program's.
    ServiceProcess(const std::string& args, const std::string& log)
        : ProgramProcess("exec " + ServiceBinary() + " " + args, log) {}
    bool WaitReady() { return WaitFor("tovira-service: ready"); }
};

class ServiceProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = MakeTempDir();
        m_db = m_dir + "/service.db";
        m_lookup = FreePort();
        m_lobby = FreePort();
        WriteConfig(FreePort());
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    // Replaces the whole file, so a test can call it again before starting the service. The lookup
    // and lobby ports stay as SetUp chose them, which keeps Lobby pointing at the right port; the
    // key port is a new one each time.
    void WriteConfig(int voiceMailPort) {
        std::ofstream c(m_dir + "/service.ini");
        c << "# test service\nLookupPort=" << m_lookup << "\nLobbyPort=" << m_lobby
          << "\nKeyPort=" << FreePort() << "\nVoiceMailPort=" << voiceMailPort
          << "\nRelayPort=0\nGatewayPort=0\nVoiceMailSipPort=0\nPasswordIterations=1000\n";
    }
    std::string Args() const { return "--config " + m_dir + "/service.ini --db " + m_db; }
    // The word admin must come first and the command last, with the options between them.
    std::string Admin(const std::string& cmd) { return "admin " + Args() + " " + cmd; }
    std::string Lobby(const std::string& q) const {
        return httptext::FetchHttpText("http://127.0.0.1:" + std::to_string(m_lobby) +
                                       "/lobby.php" + q);
    }
    // Unlike the fixture's SignIn this keeps no AID; a test takes it from the reply when it needs
    // one.
    std::string SignIn(const std::string& uid, const std::string& pwd) const {
        return Lobby("?MD=AUT&UID=" + uid +
                     "&PWD=" + httptext::UrlEncodeValue(lobbyscrambler::Scramble(uid, pwd)) +
                     "&SID=081TVN0001&IPA=10.0.0.7");
    }

    std::string m_dir, m_db;
    int m_lookup = 0, m_lobby = 0;
};

// The account and the buddy are made before the service runs, the voice mail and the new password
// while it runs. A second process on the same database must then show all four.
TEST_F(ServiceProcessTest, RestartKeepsAccountsBuddiesAndVoiceMails) {
    ASSERT_EQ(RunToEnd(Admin("seed-demo")).code, 0);
    ASSERT_EQ(RunToEnd(Admin("seed-demo")).code, 0) << "seeding twice is harmless";
    const Result added = RunToEnd(Admin("add-user AUTO cai2demo Cai cai@tovira.test"));
    ASSERT_EQ(added.code, 0) << added.output;
    // With AUTO the program picks the number, and its output begins with those twelve digits.
    const std::string cai = added.output.substr(0, 12);
    ASSERT_EQ(RunToEnd(Admin("add-buddy 810000000001 " + cai + " Work")).code, 0);
    {
        // The block ends the first process before the next one starts, since two services cannot
        // hold the same database.
        ServiceProcess svc(Args(), m_dir + "/run1.log");
        ASSERT_TRUE(svc.WaitReady()) << svc.Log();
        // Admin commands share the file with the running service.
        ASSERT_EQ(
            RunToEnd(Admin("add-voicemail " + cai + " sip:810000000001@127.0.0.1 Aki 7")).code, 0);
        const std::string r = SignIn(cai, "cai2demo");
        ASSERT_EQ(httptext::GetTagValue(r, "RES"), "OK") << r;
        // The new password is scrambled with the user's number just as at sign-in, and the request
        // needs the AID from that sign-in.
        const std::string upd =
            Lobby("?MD=UPD&UID=" + cai +
                  "&PWD=" + httptext::UrlEncodeValue(lobbyscrambler::Scramble(cai, "cai3demo")) +
                  "&AID=" + httptext::GetTagValue(r, "AID"));
        ASSERT_EQ(httptext::GetTagValue(upd, "RES"), "OK") << upd;
        // SIGTERM has to lead to an ordinary exit with code 0; death by the signal itself would
        // give -1.
        EXPECT_EQ(svc.Stop(), 0);
    }
    ServiceProcess svc(Args(), m_dir + "/run2.log");
    ASSERT_TRUE(svc.WaitReady()) << svc.Log();
    // The old password must fail after the restart, which shows that the change was stored and not
    // just held in memory.
    EXPECT_EQ(httptext::GetTagValue(SignIn(cai, "cai2demo"), "RES"), "NG");
    const std::string r = SignIn(cai, "cai3demo");
    ASSERT_EQ(httptext::GetTagValue(r, "RES"), "OK") << r;
    const std::string aki = SignIn("810000000001", "aki2demo");
    const std::string list =
        Lobby("?MD=ADR&ACT=LST&UID=810000000001&AID=" + httptext::GetTagValue(aki, "AID"));
    // One buddy is Cai, added above, and the other comes from the demo data. A second seeding that
    // doubled entries would raise the count.
    EXPECT_EQ(httptext::LeadingNumber(httptext::GetTagAttr(list, "USR", "CNT")), 2) << list;
    const Result mails = RunToEnd(Admin("list-voicemails " + cai));
    EXPECT_NE(mails.output.find("sip:810000000001@127.0.0.1"), std::string::npos) << mails.output;
    const Result akiMails = RunToEnd(Admin("list-voicemails 810000000001"));
    // This test adds no mail for Aki, so one from Ben can only come from the demo data.
    EXPECT_NE(akiMails.output.find("Ben"), std::string::npos) << akiMails.output;
}

TEST_F(ServiceProcessTest, SecondServiceOnTheSameDatabaseRefusesToStart) {
    ServiceProcess first(Args(), m_dir + "/first.log");
    ASSERT_TRUE(first.WaitReady()) << first.Log();
    // Other ports, same database file.
    std::ofstream(m_dir + "/other.ini") << "LookupPort=0\nLobbyPort=0\nKeyPort=0\nVoiceMailPort="
                                           "0\nRelayPort=0\nGatewayPort=0\nVoiceMailSipPort=0\n";
    // All ports in other.ini are 0, so a port clash cannot be the reason for the refusal. Only the
    // shared database is left.
    const Result second = RunToEnd("--config " + m_dir + "/other.ini --db " + m_db);
    EXPECT_EQ(second.code, 1);
    EXPECT_NE(second.output.find("already running"), std::string::npos) << second.output;
    // Nor through another name of the file.
    std::filesystem::create_symlink(m_db, m_dir + "/link.db");
    // The path differs but leads to the same file through the link, so comparing path texts would
    // not be enough to refuse it.
    const Result linked = RunToEnd("--config " + m_dir + "/other.ini --db " + m_dir + "/link.db");
    EXPECT_EQ(linked.code, 1);
    EXPECT_NE(linked.output.find("already running"), std::string::npos) << linked.output;
    // The refusal must come before a PIN key file is made beside the link's name.
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/link.db.pinkey"));
    // The first one still answers (no such account in this empty database).
    EXPECT_EQ(
        httptext::LeadingNumber(httptext::GetTagValue(SignIn("810000000001", "aki2demo"), "ERR")),
        481);
}

TEST_F(ServiceProcessTest, BusyVoiceMailPortIsReportedAndTheRestRuns) {
    // Holds its port until the test ends. It is declared before the service, so it is also
    // released after the service has stopped.
    PortHolder busy;
    // Overwrites the configuration from SetUp, changing the voice-mail port to the taken one.
    WriteConfig(busy.port);
    ASSERT_EQ(RunToEnd(Admin("seed-demo")).code, 0);
    ServiceProcess svc(Args(), m_dir + "/busy.log");
    ASSERT_TRUE(svc.WaitReady()) << svc.Log();
    // The log is read right after the ready line was seen, so the report has to be written before
    // that line.
    EXPECT_NE(svc.Log().find("voice-mail lists are not served"), std::string::npos) << svc.Log();
    EXPECT_EQ(httptext::GetTagValue(SignIn("810000000001", "aki2demo"), "RES"), "OK");
}

// Code 2 stands for bad arguments or settings, while a service refused for a database in use ends
// with 1.
TEST_F(ServiceProcessTest, BadCommandLinesAndConfigurations) {
    EXPECT_EQ(RunToEnd(Admin("no-such-command")).code, 2);
    EXPECT_EQ(RunToEnd(Admin("add-user 123 pw Nick a@b")).code, 2);
    // The single quotes keep the password one argument, so it is refused for its space and not for
    // a wrong number of arguments.
    EXPECT_EQ(RunToEnd(Admin("add-user AUTO 'pass word' Nick a@b.c")).code, 2);
    // The temporary stream is flushed and closed at the end of this statement, before the program
    // reads the file. 99999 is above 65535, the highest port, and the message must name the
    // setting at fault.
    std::ofstream(m_dir + "/bad.ini") << "LobbyPort=99999\n";
    const Result r = RunToEnd("--config " + m_dir + "/bad.ini --db " + m_db);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.output.find("LobbyPort"), std::string::npos) << r.output;
}

}  // namespace
