// "tovira-service lab" as a user runs it, each run in a network namespace
// of its own (root needed) so its fixed ports meet nothing else: it starts
// every server with stund and kamailio, answers, and leaves no process in
// its namespace when told to stop.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "service/tests/ProgramProcess.h"
#include "service/tests/ServiceFixture.h"

namespace {

// Runs the built program as a separate process in its own network namespace and probes it with
// real clients. Namespace starts and stops the lab, and its Enter() prefix puts a command run by
// Capture() on the same network. A test has to see "lab ready" before it probes, and has to note
// the namespace's inode while the lab runs, since ProcessesIn() searches for it after the stop.
// TOVIRA_BINARY_DIR must be set for all tests here, TOVIRA_SOURCE_DIR for the one with sipp
// scenarios.
std::string Binary() {
    return std::string(std::getenv("TOVIRA_BINARY_DIR")) + "/bin/tovira-service";
}

// Output of a shell command.
std::string Capture(const std::string& command) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // The exit status is dropped here. Callers that need it end the command with "echo exit=$?"
    // and look for "exit=0" in the output.
    pclose(p);
    return out;
}

// The processes (pids) whose network namespace is the one given.
std::vector<int> ProcessesIn(ino_t netns) {
    std::vector<int> pids;
    DIR* d = opendir("/proc");
    // If /proc can't be opened the loop doesn't run and the list stays empty.
    while (dirent* e = d ? readdir(d) : nullptr) {
        // Entries that aren't processes, such as "self", read as 0 and are skipped below.
        const int pid = std::atoi(e->d_name);
        struct stat st {};
        // Processes in one namespace show the same inode behind ns/net. One that ends between the
        // listing and this call makes stat fail and is left out.
        if (pid > 0 && stat(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), &st) == 0 &&
            st.st_ino == netns)
            pids.push_back(pid);
    }
    if (d) closedir(d);
    return pids;
}

// The lab in a fresh network namespace.
class Namespace : public ProgramProcess {
public:
    Namespace(const std::string& script, const std::string& log)
        : ProgramProcess(script, log, true) {}
    // Works only while the process exists, as its /proc entry goes with it.
    ino_t NetNs() const {
        struct stat st {};
        stat(("/proc/" + std::to_string(Pid()) + "/ns/net").c_str(), &st);
        return st.st_ino;
    }
    // Enters the network namespace alone, so the command still sees the same files, m_dir among
    // them. The trailing space lets callers append the command directly.
    std::string Enter() const {
        return "nsenter --net=/proc/" + std::to_string(Pid()) + "/ns/net ";
    }
};

class LabCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip ends SetUp before m_dir is set, yet TearDown still runs, which is why that one
        // tests for an empty path.
        if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
        m_dir = MakeTempDir();
    }
    void TearDown() override {
        std::error_code ec;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
    }
    std::string Lab(const std::string& db) {
        // exec replaces the shell with the lab, so no shell stays between the test and the program
        // it stops.
        return "exec " + Binary() + " lab --db " + m_dir + "/" + db;
    }
    std::string m_dir;
};

TEST_F(LabCommandTest, StartsEveryServerAndStopsLeavingNoProcessTwiceInARow) {
    // Both runs use lab.db, so the second starts on the database the first one left. The log is
    // separate for each run.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Namespace ns(Lab("lab.db"), m_dir + "/lab" + std::to_string(run) + ".log");
        ASSERT_TRUE(ns.WaitFor("lab ready")) << ns.Log();
        const std::string log = ns.Log();
        // Position 0 asks for more than presence: this has to be the first thing the lab prints.
        EXPECT_EQ(log.find("lookup http://127.0.0.1:8780/index.php\n"), 0u) << log;
        const ino_t netns = ns.NetNs();

        const std::string lookup = Capture(
            ns.Enter() +
            "curl -s 'http://127.0.0.1:8780/index.php?MD=getsvr&UID=0&DOMAINNAME=tovira.test'");
        EXPECT_NE(lookup.find("<SIPPROXY>127.0.0.1:5060</SIPPROXY>"), std::string::npos) << lookup;
        EXPECT_NE(lookup.find("<RPR>127.0.0.1:5070</RPR>"), std::string::npos) << lookup;
        EXPECT_NE(lookup.find("<FARLINE>723@127.0.0.1:5080</FARLINE>"), std::string::npos)
            << lookup;
        EXPECT_NE(Capture(ns.Enter() + "stun 127.0.0.1").find("Primary: Open"), std::string::npos);
        EXPECT_EQ(ns.Stop(), 0) << ns.Log();
        EXPECT_NE(ns.Log().find("lab stopping"), std::string::npos);
        // What the lab killed last may take a moment to be reaped.
        std::vector<int> left = ProcessesIn(netns);
        // Up to 40 looks 50 ms apart, 2 s in all, ending as soon as nothing is left.
        for (int i = 0; i < 40 && !left.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            left = ProcessesIn(netns);
        }
        std::string names;
        for (int pid : left) names += ReadTextFile("/proc/" + std::to_string(pid) + "/comm");
        EXPECT_TRUE(left.empty()) << "left behind: " << names;
    }
}

TEST_F(LabCommandTest, KamailioRoutesTelephoneNumbersToTheGatewayAndAddressesToTheirHost) {
    Namespace ns(Lab("lab.db"), m_dir + "/lab.log");
    ASSERT_TRUE(ns.WaitFor("lab ready")) << ns.Log();
    const std::string caller =
        std::string(std::getenv("TOVIRA_SOURCE_DIR")) + "/service/tests/sipp/proxy_caller.xml";
    const std::string sipp =
        Capture("cd " + m_dir + " && " + ns.Enter() + "timeout 30 sipp -sf " + caller +
                " -s +81312345678 -m 1 -i 127.0.0.1 -p 5062 -mi 127.0.0.1 -mp 0 "
                "127.0.0.1:5060 -trace_err; echo exit=$?");
    EXPECT_NE(sipp.find("exit=0"), std::string::npos) << sipp;
    const std::string log = ReadTextFile(m_dir + "/lab.db.gateway/calls.log");
    // The call was sent without a PIN, so it's logged under "proxy", and the number loses its
    // leading "+".
    EXPECT_NE(log.find("account=proxy\tnumber=81312345678\t"), std::string::npos) << log;
    EXPECT_NE(log.find("end=caller hung up"), std::string::npos) << log;

    // Any other address goes to its own host (here a sipp answering on
    // 5064), record-routed: ACK and BYE come back through the proxy.
    const std::string uas =
        Capture("cd " + m_dir + " && " + ns.Enter() +
                "timeout 30 sipp -sn uas -i 127.0.0.1 -p 5064 -m 1 -timeout 20s -bg");
    // The request names port 5064, while -rsa sends it to the proxy on 5060, so the call succeeds
    // only if the proxy passes it on. The answering sipp was started with -bg, which lets Capture
    // return while it runs on; its one-call and 20 s limits end it.
    const std::string call =
        Capture("cd " + m_dir + " && " + ns.Enter() + "timeout 30 sipp -sf " + caller +
                " -s bob -m 1 -i 127.0.0.1 -p 5063 -mi 127.0.0.1 -mp 0 127.0.0.1:5064 "
                "-rsa 127.0.0.1:5060 -trace_err; echo exit=$?");
    EXPECT_NE(call.find("exit=0"), std::string::npos) << uas << call;

    // The gateway's own BYE follows the route set back through the proxy.
    ASSERT_EQ(
        std::system((Binary() + " admin --db " + m_dir + "/lab.db set-gateway bye 1").c_str()), 0);
    // The admin command above works on the database file, so it needs no nsenter. It comes after
    // the first call because that one has to end with the caller's own BYE.
    const std::string hungUp =
        Capture("cd " + m_dir + " && " + ns.Enter() + "timeout 30 sipp -sf " +
                std::getenv("TOVIRA_SOURCE_DIR") +
                "/service/tests/sipp/proxy_caller_hung_up.xml -s +4930123 -m 1 "
                "-i 127.0.0.1 -p 5065 -mi 127.0.0.1 -mp 0 127.0.0.1:5060 -trace_err; "
                "echo exit=$?");
    EXPECT_NE(hungUp.find("exit=0"), std::string::npos) << hungUp;
    // Logged once the caller's 200 OK to that BYE is back through the proxy.
    std::string logged;
    // Reads the log again every 50 ms for at most 5 s and stops once the number appears.
    for (int i = 0; i < 100 && logged.find("number=4930123\t") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        logged = ReadTextFile(m_dir + "/lab.db.gateway/calls.log");
    }
    // One second is the value given to set-gateway above, and keys is empty because none were
    // logged for this call.
    EXPECT_NE(logged.find("number=4930123\tkeys=\tseconds=1\tend=gateway hung up"),
              std::string::npos)
        << logged;
    EXPECT_EQ(ns.Stop(), 0) << ns.Log();
}

TEST_F(LabCommandTest, TakenPortsAreNamed) {
    const std::string first = m_dir + "/first.log";
    // The first lab runs in the background, and the loop waits for its "lab ready". "kill -0"
    // sends no signal and just tests that the process exists, so a lab that died ends the script
    // with 3 instead of looping forever. The second lab then starts in the same namespace with its
    // own database, so the two meet on their ports alone.
    Namespace ns(Binary() + " lab --db " + m_dir + "/first.db >" + first +
                     " 2>&1 & L=$!; until grep -q 'lab ready' " + first +
                     "; do kill -0 $L || exit 3; sleep 0.1; done; " + Binary() + " lab --db " +
                     m_dir +
                     "/second.db; echo second-exit=$?; kill $L; wait $L; echo first-exit=$?",
                 m_dir + "/second.log");
    ASSERT_TRUE(ns.WaitFor("first-exit=")) << ns.Log() << ReadTextFile(first);
    const std::string second = ns.Log();
    // The second lab has to give up with 1, while the first is undisturbed and still stops with 0
    // when killed.
    EXPECT_NE(second.find("second-exit=1"), std::string::npos) << second;
    EXPECT_NE(second.find("first-exit=0"), std::string::npos) << second;
    EXPECT_NE(second.find("port 127.0.0.1:3478 (UDP) for the STUN server (stund) is taken"),
              std::string::npos)
        << second;
}

}  // namespace
