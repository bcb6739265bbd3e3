// The lookup of service servers: one query over HTTP to a local server,
// through the facade's start and poll (the reply's reader is tested in
// httptext).
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "engine/lookup/LookupSession.h"
#include "platform/DeploymentSettings.h"
#include "platform/Thread.h"
#include "platform/profile/ProfileStore.h"
#include "testkit/EngineDriver.h"

namespace {

TEST(LookupSession, QueriesTheServerThroughTheFacade) {
    httplib::Server server;
    std::string query;
    server.Get("/index.php", [&](const httplib::Request& req, httplib::Response& res) {
        query = req.target;
        res.set_content(
            "<RES>OK</RES><SIPPROXY>proxy.tovira.test:5060</SIPPROXY><RPR>127.0.0.1:7000</RPR>",
            "text/plain");
    });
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
        int done = -1;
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
    result.sipProxy = "stale";
    CLookupSession session(&result, "http://127.0.0.1:1/index.php");
    session.SetUser("100000000001");
    ASSERT_EQ(session.Start(), 0);
    ASSERT_EQ(session.Stop(15000), 0);
    EXPECT_EQ(result.sipProxy, "");
    EXPECT_TRUE(result.stunServers.empty());
}

}  // namespace
