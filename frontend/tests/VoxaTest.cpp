// The front-end over a real engine: SIP sessions on loopback with fixed NAT
// answers, a UDP socket standing for the callee and another for the SIP
// proxy, and a local lookup server.
#include <Voxa.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "engine/tests/TestSessionEnvironment.h"
#include "lobby/include/Lobby.h"
#include "platform/RecordingTarget.h"
#include "platform/Socket.h"
#include "platform/profile/ProfileStore.h"
#include "testkit/FixedNat.h"
// Last: it defines INVALID_SOCKET as a macro.
#include <httplib.h>

namespace {

// A UDP socket that reads what the engine sends it.
class CUdpPeer {
public:
    // Port 0 lets the system pick a free port, which is read back so that tests can put it into
    // addresses.
    CUdpPeer() {
        m_fd = CreateUdpSocket();
        BindSocket(m_fd, "127.0.0.1", 0);
        port = BoundPort(m_fd);
    }
    ~CUdpPeer() { CloseSocket(m_fd); }
    // The next datagram within ms, or "".
    std::string Next(uint32_t ms) {
        // A timeout and a failed wait both read as no datagram, as does an empty datagram further
        // down.
        if (WaitReadable(m_fd, ms) != 1) return "";
        char buf[4096];
        const ssize_t n = recv(m_fd, buf, sizeof buf - 1, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
    int port = 0;

private:
    int m_fd = -1;
};

// The owner window: answers every engine message as the main window does.
class CVoxaDriver {
public:
    explicit CVoxaDriver(CVoxa& voxa) : m_voxa(voxa) {}
    // Each message is recorded and handed to the front-end before it is compared, so the awaited
    // one has been processed too when this returns true. The time limit applies to each wait, not
    // to the whole call; false means that no message came within ms.
    bool PumpUntil(unsigned message, uint32_t ms) {
        while (auto m = owner.Next(ms)) {
            seen.push_back(m->message);
            m_voxa.SendBriscaFSMMsg(static_cast<int>(m->message));
            if (m->message == message) return true;
        }
        return false;
    }
    CRecordingTarget owner;
    std::vector<unsigned> seen;

private:
    CVoxa& m_voxa;
};

// Member order matters: env is built first and destroyed last, user outlives the front-end that
// was given its address, and driver comes after voxa because it keeps a reference to it.
class VoxaOverTheEngine : public ::testing::Test {
protected:
    void SetUp() override {
        user.m_strUID = "810000000001";
        user.m_strNIC = "Aki";
        user.m_strLocalIP = "127.0.0.1";
        voxa.SetMyUserData(&user);
        voxa.SetCallBackWnd(&driver.owner);
    }
    void TearDown() override {
        // WM_CLOSE is awaited only after a return of 0. Without an engine the call gives -1, and
        // waiting would just use up the five seconds.
        if (voxa.ToviraOnExit() == 0) driver.PumpUntil(WM_CLOSE, 5000);
    }
    // An engine with a running session, without the lookup.
    void StartSession() {
        // This must be an assertion that stops the helper, because the next line uses the engine
        // pointer.
        ASSERT_EQ(voxa.Create(FreePort(), 0), 0) << "no account: engine only";
        voxa.m_pEngine->SetUserData(user.m_strUID, "127.0.0.1", "Aki", FreePort(), 0, "");
        EXPECT_EQ(voxa.StartSIPSession(), 0);
        // Waiting here also passes the ready message on to the front-end, so a test can dial as
        // soon as this helper returns.
        ASSERT_TRUE(driver.PumpUntil(WM_SIP_SESSION_READY, 5000));
    }

    CTestSessionEnvironment env;
    CUserData user;
    CVoxa voxa;
    CVoxaDriver driver{voxa};
};

// With no engine the status calls give -1, the getters give empty text and the commands do
// nothing. The calls without an expectation only have to return.
TEST(Voxa, WithoutAnEngineEveryOperationIsHarmless) {
    CVoxa voxa;
    EXPECT_EQ(voxa.IsDoneLookupSvrSession(), -1);
    EXPECT_EQ(voxa.ToviraOnExit(), -1);
    EXPECT_EQ(voxa.ToviraOnLogout(), -1);
    EXPECT_EQ(voxa.StartSIPSession(), 0);
    EXPECT_EQ(voxa.GetSIPProxy(), "");
    EXPECT_EQ(voxa.GetRID(), "");
    EXPECT_EQ(voxa.GetRIP(), "");
    EXPECT_EQ(voxa.GetChatMessage(), "");
    EXPECT_STREQ(voxa.GetUserID(), "") << "no record";
    // A value that GetRate would hardly produce by itself shows that the variable was left alone.
    double rate = 7.5;
    voxa.GetRate(&rate);
    EXPECT_EQ(rate, 7.5);
    EXPECT_EQ(voxa.SendInstantMessage("hi"), 0);
    voxa.SetSIPProxy("127.0.0.1:5999");
    voxa.Dial("bob@127.0.0.1", "Bob", 5060);
    EXPECT_EQ(voxa.m_strSIPProxy, "127.0.0.1:5999")
        << "a Dial that reaches no engine leaves the proxy";
    voxa.restart();
    EXPECT_EQ(voxa.m_pEngine, nullptr) << "restart without account makes no engine";
    voxa.Hangup();
    voxa.Accept();
    voxa.SetWaveInDevice("x");
    voxa.Stop();
    voxa.deletesipsession();
    EXPECT_EQ(g_nMicSensitive, 1000);
}

TEST(Voxa, TheDeviceTablesFollowTheAudioBackend) {
    // The variable has to be set before the constructor runs, since the tables are checked right
    // after it. It is removed again so that later tests do not inherit it.
    setenv("TOVIRA_AUDIO", "null", 1);
    CVoxa voxa;
    unsetenv("TOVIRA_AUDIO");
    EXPECT_EQ(voxa.m_nWaveInDevs, 1);
    EXPECT_EQ(voxa.m_nWaveOutDevs, 1);
    EXPECT_STREQ(voxa.m_waveInDevs[0].szPname, "Silence");
    EXPECT_STREQ(voxa.m_waveOutDevs[CVoxa::kDefaultSlot].szPname, "Silence");
}

TEST_F(VoxaOverTheEngine, DialCarriesTheRecordAndEmptiesTheProxy) {
    StartSession();
    // Two separate sockets show which way an INVITE went: through the proxy or straight to the
    // callee.
    CUdpPeer callee, proxy;
    voxa.SetCallType(0);
    voxa.SetCallto("callee.example");
    voxa.SetCallfrom("tovira.example");
    voxa.SetSIPProxy("127.0.0.1:" + std::to_string(proxy.port));
    voxa.Dial(("200000000002@127.0.0.1:" + std::to_string(callee.port)).c_str(), "Ben", 5060);
    EXPECT_EQ(voxa.m_strSIPProxy, "");
    const std::string invite = proxy.Next(3000);
    // rfind with position 0 tests for a prefix. The request names callee.example from SetCallto,
    // although the dialled address holds 127.0.0.1.
    ASSERT_EQ(invite.rfind("INVITE sip:200000000002@callee.example", 0), 0) << invite;
    EXPECT_NE(invite.find("810000000001@"), std::string::npos)
        << "own user from the record: " << invite;
    EXPECT_NE(invite.find("tovira.example"), std::string::npos) << invite;
    EXPECT_EQ(callee.Next(200), "") << "the proxy took the INVITE";

    voxa.Hangup();
    // Hanging up ends the session and a new one becomes ready. Both messages are awaited in that
    // order, because the next Dial needs the new session.
    ASSERT_TRUE(driver.PumpUntil(WM_SIP_THREAD_STOPPED, 5000));
    ASSERT_TRUE(driver.PumpUntil(WM_SIP_SESSION_READY, 5000));
    // Empties the proxy socket until it is quiet for 100 ms. A leftover datagram of the first call
    // would otherwise break the check at the end that the proxy hears nothing.
    while (!proxy.Next(100).empty()) {
    }

    // The next Dial carries no proxy unless one is set again.
    voxa.Dial(("200000000002@127.0.0.1:" + std::to_string(callee.port)).c_str(), "Ben", 5060);
    // The INVITE now reaches the callee directly, and still carries the host given to SetCallto
    // before the first call.
    const std::string second = callee.Next(3000);
    EXPECT_EQ(second.rfind("INVITE sip:200000000002@callee.example", 0), 0) << second;
    EXPECT_EQ(proxy.Next(300), "");
}

TEST_F(VoxaOverTheEngine, CreateTwiceStopsTheFirstSessionFirst) {
    StartSession();
    CBriscaFSM* first = voxa.m_pEngine;
    driver.seen.clear();
    EXPECT_EQ(voxa.Create(FreePort(), 0), 0);
    // Only a non-null pointer is checked, since a new engine may be given the address of the freed
    // one.
    EXPECT_NE(voxa.m_pEngine, nullptr);
    // The first engine is gone, and its session reported its stop on the way.
    const auto all = driver.owner.All();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                            [](auto& m) { return m.message == WM_SIP_THREAD_STOPPED; }));
    (void)first;
    EXPECT_EQ(voxa.IsDoneLookupSvrSession(), 0) << "a lookup never started counts as done";
}

TEST_F(VoxaOverTheEngine, RestartKeepsTheEngineAndLooksUpAgain) {
    httplib::Server server;
    // Atomic because the handler runs on the server's threads while the test reads the count.
    std::atomic<int> queries{0};
    server.Get("/index.php", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("MD") == "getsvr") ++queries;
        res.set_content("<RES>OK</RES><SIPPROXY>proxy.tovira.test:5060</SIPPROXY>", "text/plain");
    });
    // Binding comes before the thread starts, so the port is known when the lookup URL is written.
    // Listening blocks, hence the thread.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    app_profile::WriteText("OPTION", "LookupServer",
                           "http://127.0.0.1:" + std::to_string(port) + "/index.php");

    voxa.SetUID("810000000001");
    voxa.SetPWD("aki1demo");
    // With a user ID and password Create returns 1 and a lookup follows; without an account, as in
    // StartSession, it returns 0.
    EXPECT_EQ(voxa.Create(FreePort(), 0), 1);
    CBriscaFSM* engine = voxa.m_pEngine;
    // Polls at most 100 times with 50 ms between, about five seconds, and leaves the verdict to
    // the next check.
    for (int i = 0; i < 100 && voxa.IsDoneLookupSvrSession() != 0; ++i) Sleep(50);
    EXPECT_EQ(voxa.IsDoneLookupSvrSession(), 0);
    EXPECT_EQ(voxa.GetSIPProxy(), "proxy.tovira.test:5060");
    EXPECT_EQ(queries.load(), 1);

    voxa.restart();
    EXPECT_EQ(voxa.m_pEngine, engine) << "the engine stays";
    for (int i = 0; i < 100 && voxa.IsDoneLookupSvrSession() != 0; ++i) Sleep(50);
    // One query came from Create and one from restart.
    EXPECT_EQ(queries.load(), 2) << "a new lookup ran";

    // The server must stop before the join, because the thread's listening call returns only then.
    server.stop();
    serving.join();
    // An empty value makes LookupServerUrl fall back to the deployment's URL, so later tests do
    // not ask this closed port.
    app_profile::WriteText("OPTION", "LookupServer", "");
}

}  // namespace
