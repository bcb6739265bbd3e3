// The engine's NAT object against a lobby on loopback: the two NAT
// commands as they go out, the access ID they share with the lobby client,
// the replies they accept, and what a SIP session's start makes of them.
#include <Brisca.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>
#include <vector>

#include "engine/lookup/LookupResult.h"
#include "engine/sip/SIPSession.h"
#include "httptext/AccessId.h"
#include "platform/RecordingTarget.h"
#include "platform/profile/ProfileStore.h"
#include "testkit/FixedNat.h"

namespace {

// A lobby that answers every command with the text of the moment and keeps
// the request targets.
class CLoopbackLobby {
public:
    // The pattern takes every GET, whatever its path. The handler runs on the server's side while
    // the test changes the reply and reads the targets, so both are touched only under m_lock. The
    // port is bound before the thread starts, which makes Url() usable as soon as the object
    // exists.
    CLoopbackLobby() {
        m_server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_lock);
            m_targets.push_back(req.target);
            res.set_content(m_reply, "text/plain");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~CLoopbackLobby() {
        // Stopping comes first: the thread sits in listen_after_bind until then, and the join
        // would wait forever.
        m_server.stop();
        m_thread.join();
    }
    // Needs no lock, as the port is set once in the constructor and not changed again.
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/lobby.php"; }
    // The text stays in force for all later requests until the next call, so a test sets it before
    // the command it is meant for.
    void Reply(const std::string& text) {
        std::lock_guard lock(m_lock);
        m_reply = text;
    }
    // Returns a copy taken under the lock, so the caller can look through it while further
    // requests come in.
    std::vector<std::string> Targets() {
        std::lock_guard lock(m_lock);
        return m_targets;
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_lock;
    std::string m_reply;
    std::vector<std::string> m_targets;
};

class NATBuddy : public ::testing::Test {
protected:
    void SetUp() override {
        // m_natbuddy is one global object shared with the sessions, so each test points it at its
        // own lobby and sets the access ID that the first command will carry.
        m_natbuddy.SetCurrentServerURL(lobby.Url().c_str());
        m_natbuddy.SetMyUID("810000000001");
        m_natbuddy.SetBuddyUID("810000000002");
        httptext::SaveAccessId("AccessOne");
    }
    void TearDown() override {
        // The global object outlives this lobby, whose port is gone after the test; the URL and
        // the saved access ID are cleared so that neither leaks into the next one.
        m_natbuddy.SetCurrentServerURL("");
        httptext::SaveAccessId("");
    }
    CLoopbackLobby lobby;
};

TEST_F(NATBuddy, LoginSendsOurNatWithTheSavedAccessIdAndKeepsTheNextOne) {
    lobby.Reply("<RES>OK</RES><AID>AccessTwo</AID>");
    const std::string exa(50, '7');
    // Both texts are longer than allowed and go out shortened: "004xyz" becomes 004, and the 50
    // sevens become 40. The getters below return the shortened forms too, so what is kept matches
    // what was sent.
    EXPECT_EQ(m_natbuddy.LoginMyNATInformation("004xyz", exa, 40000), 1);
    ASSERT_EQ(lobby.Targets().size(), 1u);
    EXPECT_EQ(lobby.Targets()[0], "/lobby.php?MD=NAT&ACT=AUT&UID=810000000001&NAT=004&EXA=" +
                                      std::string(40, '7') + "&EXP=40000&VER=3.0&AID=AccessOne");
    EXPECT_EQ(m_natbuddy.MyNATCode(), "004");
    EXPECT_EQ(m_natbuddy.MyEXA(), std::string(40, '7'));
    EXPECT_EQ(httptext::SavedAccessId(), "AccessTwo") << "the lobby client sends this one next";

    // A refusal, an empty answer and a lobby that is not there all fail.
    lobby.Reply("<RES>NG</RES><ERR>502:bad</ERR><AID>AccessThree</AID>");
    // Failure is 0 here, yet the reply is still read for its access ID. Dropping it would leave
    // the next command with an outdated one.
    EXPECT_EQ(m_natbuddy.LoginMyNATInformation("004", "203.0.113.7", 40000), 0);
    EXPECT_EQ(httptext::SavedAccessId(), "AccessThree")
        << "the ID of a refusal is still the next one";
    lobby.Reply("");
    EXPECT_EQ(m_natbuddy.LoginMyNATInformation("004", "203.0.113.7", 40000), 0);
    m_natbuddy.SetCurrentServerURL("http://127.0.0.1:1/lobby.php");
    EXPECT_EQ(m_natbuddy.LoginMyNATInformation("004", "203.0.113.7", 40000), 0);
}

TEST_F(NATBuddy, BuddyQueryReadsTheLastEntryOfAnOkReply) {
    const std::string two =
        "<USR CNT=2><USR1><NAT>002</NAT><EXA>198.51.100.1</EXA><EXP>1</EXP></USR1>"
        "<USR2><NAT>004</NAT><EXA>198.51.100.2</EXA><EXP>40000</EXP></USR2></USR>";
    struct Case {
        const char* what;
        std::string reply;
        int result;
        const char* code;
        const char* exa;
        int exp;
    };
    const Case cases[] = {
        {"two entries, RES in lower case", "<RES>ok</RES>" + two, 1, "004", "198.51.100.2", 40000},
        {"a count beyond the entries",
         "<RES>OK</RES><USR CNT=2147483647><USR1><NAT>003</NAT><EXA>a</EXA>"
         "<EXP>5</EXP></USR1></USR>",
         1, "003", "a", 5},
        {"no entry (the buddy is offline)", "<RES>OK</RES><USR CNT=0></USR>", 0, "none", "none",
         -9},
        {"a refusal with entries", "<RES>NG</RES>" + two, 0, "none", "none", -9},
        {"no answer", "", 0, "none", "none", -9},
    };
    for (const Case& c : cases) {
        lobby.Reply(c.reply);
        // Values no reply contains, so the failing cases also prove that the outputs are left
        // untouched. With two entries the second overwrites the first, which gives 004 and 40000;
        // with the huge count, reading ends at the one entry present instead of following CNT.
        std::string code = "none", exa = "none";
        int exp = -9;
        EXPECT_EQ(m_natbuddy.GetBuddyNATInformation(code, exa, exp), c.result) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(exa, c.exa) << c.what;
        EXPECT_EQ(exp, c.exp) << c.what;
    }
    // Only the first request is compared: it carries the ID saved in SetUp, and our user ID and
    // the buddy's go out as UID and FID.
    EXPECT_EQ(lobby.Targets().at(0),
              "/lobby.php?MD=NAT&ACT=ADRGET&UID=810000000001&FID=810000000002&AID=AccessOne");
    // Sixteen digits go in and the last one, 4, is cut off.
    m_natbuddy.SetBuddyUID("8100000000021234");
    EXPECT_EQ(m_natbuddy.BuddyUID(), "810000000002123") << "at most 15 characters";
}

// The session reports its NAT at start: 3224 only when the lobby does not
// take it, 3214 in any case.
TEST_F(NATBuddy, SessionStartReportsToTheLobbyAndTellsTheOwnerWhenItFails) {
    app_profile::WriteText("OPTION", "FarlineTransport", "UDP");
    struct Case {
        const char* what;
        std::string reply;
        bool loginFailed;
    };
    const Case cases[] = {
        {"the lobby takes it", "<RES>OK</RES><AID>AccessOne</AID>", false},
        {"the lobby refuses", "<RES>NG</RES><ERR>540:x</ERR><AID>AccessOne</AID>", true},
        {"the lobby is silent", "", true},
    };
    for (const Case& c : cases) {
        lobby.Reply(c.reply);
        CFixedNat nat;
        // Type 3 goes out as NAT=004, one more than the type and padded to three digits.
        nat.natType = 3;
        nat.mapPublic = true;
        CLookupResult lookup;
        CRecordingTarget owner;
        // The session keeps working with owner, lookup and nat on its own thread, so all three are
        // declared before it and are destroyed after it.
        CSIPSession session(&owner, &lookup, nat, nullptr);
        CSessionUser user;
        user.userId = "810000000001";
        user.sipPort = 0;
        session.SetUser(user);
        ASSERT_EQ(session.Start(), 0);
        ASSERT_TRUE(owner.WaitFor(WM_SIP_SESSION_READY, 5000)) << c.what;
        // Ready is the last message of a start, so once it has arrived the list is complete and
        // its order can be compared: a failed login comes before ready and does not prevent it.
        std::vector<unsigned> codes;
        for (const auto& m : owner.All()) codes.push_back(m.message);
        if (c.loginFailed)
            EXPECT_EQ(codes, (std::vector<unsigned>{WM_SIP_NAT_LOGIN_FAILED, WM_SIP_SESSION_READY}))
                << c.what;
        else
            EXPECT_EQ(codes, (std::vector<unsigned>{WM_SIP_SESSION_READY})) << c.what;
        // The lobby keeps its targets across the cases, so the last one belongs to this session.
        const std::string sent = lobby.Targets().back();
        EXPECT_NE(
            sent.find("MD=NAT&ACT=AUT&UID=810000000001&NAT=004&EXA=198.51.100.5&EXP=41000&VER=3.0"),
            std::string::npos)
            << sent;
        // The stop is requested first and its message awaited, so the closing Stop finds a thread
        // that has already reported its end.
        session.RequestStop();
        ASSERT_TRUE(owner.WaitFor(WM_SIP_THREAD_STOPPED, 3000));
        session.Stop(1000);
    }
}

}  // namespace
