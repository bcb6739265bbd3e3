// The lookup of service servers: the reply's tags, and one query over HTTP
// to a local server, through the facade's start and poll.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "engine/lookup/LookupSession.h"
#include "platform/DeploymentSettings.h"
#include "platform/Thread.h"
#include "platform/profile/ProfileStore.h"
#include "testkit/EngineDriver.h"

namespace {

// Checks the lookup in three steps: the reply parser on fixed texts, a whole query against an HTTP
// server on loopback, and a query that cannot connect. The parser cases call ReadReply directly,
// while the second test goes through the facade, which is started once and then polled until it
// reports 0. The server's address reaches the facade through the LookupServer profile entry, so
// that is written before the start and removed afterwards, or later tests would find it.
TEST(LookupReply, ReadsTheTags) {
    struct {
        const char* name;
        std::string reply;
        std::vector<std::string> stun;
        const char* proxy;
        const char* relay;
        const char* gateway;
    } cases[] = {
        {"all",
         "<RES>OK</RES><FARLINE>gw.test</FARLINE><RPR>relay.test:7000</RPR><SIPPROXY>proxy.test</"
         "SIPPROXY>"
         "<NUM>2</NUM><STUN1>s1.test</STUN1><STUN2>s2.test</STUN2>",
         {"s1.test", "s2.test"},
         "proxy.test",
         "relay.test:7000",
         "gw.test"},
        {"a missing entry stays as an empty one",
         "<NUM>3</NUM><STUN1>a</STUN1><STUN3>c</STUN3>",
         {"a", "", "c"},
         "",
         "",
         ""},
        {"no NUM, no list", "<STUN1>a</STUN1><SIPPROXY>p</SIPPROXY>", {}, "p", "", ""},
        {"tags are case-sensitive", "<sipproxy>p</sipproxy><rpr>r</rpr>", {}, "", "", ""},
        {"an unterminated tag is empty", "<SIPPROXY>p", {}, "", "", ""},
        {"beyond 2048 bytes nothing is read",
         std::string(2050, ' ') + "<SIPPROXY>p</SIPPROXY>",
         {},
         "",
         "",
         ""},
        {"cut at the buffer's end",
         std::string(2030, ' ') + "<SIPPROXY>p</SIPPROXY>",
         {},
         "",
         "",
         ""},
        {"an empty reply", "", {}, "", "", ""},
    };
    for (const auto& c : cases) {
        // The two long replies probe the 2048-byte limit from both sides. After 2050 spaces the
        // tag lies wholly beyond it. After 2030 spaces the opening tag fills offsets 2030-2039 and
        // the value sits at 2040, but the closing tag runs to 2051 and is cut, so the entry counts
        // as unterminated and reads as empty.
        const CLookupResult r = CLookupSession::ReadReply(c.reply);
        EXPECT_EQ(r.stunServers, c.stun) << c.name;
        EXPECT_EQ(r.sipProxy, c.proxy) << c.name;
        EXPECT_EQ(r.relayServer, c.relay) << c.name;
        EXPECT_EQ(r.gateway, c.gateway) << c.name;
    }
}

TEST(LookupSession, QueriesTheServerThroughTheFacade) {
    httplib::Server server;
    std::string query;
    server.Get("/index.php", [&](const httplib::Request& req, httplib::Response& res) {
        // Written on the server's thread; the test reads it only after joining that thread.
        query = req.target;
        res.set_content(
            "<RES>OK</RES><SIPPROXY>proxy.tovira.test:5060</SIPPROXY><RPR>127.0.0.1:7000</RPR>",
            "text/plain");
    });
    // Binding before the thread starts makes the port known in time for the profile entry below.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    app_profile::WriteText("OPTION", "LookupServer",
                           "http://127.0.0.1:" + std::to_string(port) + "/index.php");
    {
        CEngineDriver e;
        EXPECT_EQ(e.fsm.IsDoneLookupSvrSession(), 0) << "never started";
        EXPECT_EQ(e.fsm.StartLookupSvrSession(), -1) << "no T-number, no password";
        e.fsm.SetUID("100000000001");
        e.fsm.SetPWD("secret");
        ASSERT_EQ(e.fsm.StartLookupSvrSession(), 0);
        // Starts at -1 because 0 means that no lookup is running, which is also the answer before
        // the first start.
        int done = -1;
        // Polls for about 5 s at most: 500 rounds of 10 ms.
        for (int i = 0; i < 500 && done != 0; ++i) {
            done = e.fsm.IsDoneLookupSvrSession();
            if (done != 0) Sleep(10);
        }
        EXPECT_EQ(done, 0);
        EXPECT_EQ(e.fsm.GetSIPProxy(), "proxy.tovira.test:5060");
    }
    CProfileStore::CurrentUser().Remove(app_profile::SectionPath("OPTION"), "LookupServer");
    server.stop();
    serving.join();
    EXPECT_EQ(query, "/index.php?MD=getsvr&SERVER=all&UID=100000000001&DOMAINNAME=" +
                         deployment::Get(deployment::kServiceDomain));
    EXPECT_EQ(query.find("secret"), std::string::npos) << "the password is not sent";
}

TEST(LookupSession, FailedLookupLeavesEmptyValues) {
    CLookupResult result;
    // A leftover value shows that a failed lookup clears the result rather than leaving it alone.
    result.sipProxy = "stale";
    CLookupSession session(&result, "http://127.0.0.1:1/index.php");
    session.SetUser("100000000001");
    ASSERT_EQ(session.Start(), 0);
    // The session writes into result, so the values are read only once Stop has returned 0.
    ASSERT_EQ(session.Stop(15000), 0);
    EXPECT_EQ(result.sipProxy, "");
    EXPECT_TRUE(result.stunServers.empty());
}

}  // namespace
