// Start-up of the library on a private loopback: the lookup server's lists
// (from a real HTTP server), the local IP choice, the whole start with
// stund, and Stop with slow threads.
#include <Ulmo.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "natdiscovery/startup/UlmoParts.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "platform/Tick.h"
#include "platform/profile/ProfileStore.h"
#include "testkit/PrivateNetwork.h"
#include "testkit/SilentServer.h"

namespace {

using testnet::CHttpServer;

// "LookupServer" in "OPTION" for the time of one test.
class CLookupServerSetting {
public:
    // The value goes into the current user's profile, outside the test's own memory. The tests
    // declare this object before their CUlmoParts, so the setting is removed only after the parts
    // are destroyed.
    explicit CLookupServerSetting(const std::string& url) {
        ok = app_profile::WriteText("OPTION", "LookupServer", url);
    }
    ~CLookupServerSetting() {
        CProfileStore::CurrentUser().Remove(app_profile::SectionPath("OPTION"), "LookupServer");
    }
    bool ok;
};

// Reads one list from its start to its end. A refused reset also gives an empty vector, so callers
// can't tell it from a list without entries.
std::vector<std::string> ReadList(CLookupServerList& lists, int type) {
    std::vector<std::string> out;
    if (!lists.ResetPosition(type)) return out;
    // Room for the longest value, 99 characters, and its terminating zero.
    char buf[100];
    while (lists.GetNext(buf)) out.push_back(buf);
    return out;
}

}  // namespace

TEST(LookupServerList, ListsFromLookupReplies) {
    CHttpServer http(8780);
    ASSERT_TRUE(http.Ready());
    CLookupServerList lists([] { return std::string("http://127.0.0.1:8780/index.php"); });
    char buf[100];
    EXPECT_FALSE(lists.ResetPosition(SERVER_STUN)) << "before the first lookup";
    EXPECT_FALSE(lists.GetNext(buf));

    struct {
        const char* reply;
        // STUN names are expected from the highest number down, with gaps skipped: NUM 3 with only
        // STUN1 and STUN3 gives c.test, then a.test. Without a numeric NUM there are none, and
        // lower-case tags are not recognised.
        std::vector<std::string> stun, farline, rpr, proxy;
    } table[] = {
        {"<FARLINE>gw.test:5060</FARLINE><RPR>relay.test:7000</RPR><SIPPROXY>proxy.test</SIPPROXY>"
         "<STUN><NUM>3</NUM><STUN1>a.test</STUN1><STUN3>c.test</STUN3></STUN>",
         {"c.test", "a.test"},
         {"gw.test:5060"},
         {"relay.test:7000"},
         {"proxy.test"}},
        {"<STUN><STUN1>a.test</STUN1></STUN>", {}, {}, {}, {}},
        {"<STUN><NUM>x</NUM><STUN1>a.test</STUN1></STUN>", {}, {}, {}, {}},
        {"<stun><NUM>1</NUM><STUN1>a.test</STUN1></stun><rpr>r</rpr>", {}, {}, {}, {}},
        {"<STUN><NUM>2</NUM><STUN1>a.test</STUN1><STUN2>b.test</STUN2></STUN>",
         {"b.test", "a.test"},
         {},
         {},
         {}},
    };
    for (auto& t : table) {
        http.Serve(t.reply);
        // A reply without usable entries still counts as a successful fetch, and it has to empty
        // the lists that the previous row filled.
        ASSERT_TRUE(lists.Fetch()) << t.reply;
        EXPECT_EQ(ReadList(lists, SERVER_STUN), t.stun) << t.reply;
        EXPECT_EQ(ReadList(lists, SERVER_FARLINE), t.farline) << t.reply;
        EXPECT_EQ(ReadList(lists, SERVER_RPR), t.rpr) << t.reply;
        EXPECT_EQ(ReadList(lists, SERVER_SIPPROXY), t.proxy) << t.reply;
    }
    EXPECT_FALSE(lists.ResetPosition(static_cast<SERVERTYPE>(4)));
    // The space at the end closes the request target, so the match also proves that nothing
    // follows DOMAINNAME.
    EXPECT_NE(http.Log().find("GET /index.php?MD=getsvr&SERVER=all&UID=0&DOMAINNAME=tovira.test "),
              std::string::npos)
        << http.Log();

    // The reply is read up to 2048 bytes: what starts later is not seen.
    http.Serve("<RPR>relay.test</RPR>" + std::string(2048, ' ') + "<SIPPROXY>late.test</SIPPROXY>");
    // The RPR element takes 21 bytes, so after 2048 spaces the SIPPROXY tag starts at offset 2069,
    // past the limit. The cut does not make the fetch fail.
    ASSERT_TRUE(lists.Fetch());
    EXPECT_EQ(ReadList(lists, SERVER_RPR), std::vector<std::string>{"relay.test"});
    EXPECT_TRUE(ReadList(lists, SERVER_SIPPROXY).empty());

    // Long values are cut to 99 characters.
    http.Serve("<SIPPROXY>" + std::string(150, 'p') + "</SIPPROXY>");
    ASSERT_TRUE(lists.Fetch());
    EXPECT_EQ(ReadList(lists, SERVER_SIPPROXY), std::vector<std::string>{std::string(99, 'p')});
}

TEST(LookupServerList, FailedFetchKeepsTheLists) {
    CHttpServer http(8780);
    ASSERT_TRUE(http.Ready());
    http.Serve("<SIPPROXY>proxy.test</SIPPROXY>");
    std::string url = "http://127.0.0.1:8780/index.php";
    // The lambda holds url by reference, so each assignment below changes what the next Fetch asks
    // for.
    CLookupServerList lists([&] { return url; });
    ASSERT_TRUE(lists.Fetch());
    url = "http://127.0.0.1:8799/index.php";  // nobody there
    EXPECT_FALSE(lists.Fetch());
    url.clear();
    EXPECT_FALSE(lists.Fetch());
    // Neither the refused connection nor the empty URL may clear what the first fetch stored.
    EXPECT_EQ(ReadList(lists, SERVER_SIPPROXY), std::vector<std::string>{"proxy.test"});
}

TEST(LookupServerList, AStopEndsAFetchTheLookupServerNeverAnswers) {
    SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    CLookupServerList lists([&silent] { return silent.Url(); });
    ASSERT_EQ(lists.Start(), 0);
    Sleep(300);  // the thread waits on the silent server
    const uint32_t start = GetTickCount();
    EXPECT_EQ(lists.Stop(5000), 0);
    // The limit is far below the 5000 ms given to Stop, so the pending request has to be broken
    // off, not waited out.
    EXPECT_LT(TickElapsed(start, GetTickCount()), 1000u);
    // A fetch that was broken off must not pass for a finished one.
    EXPECT_FALSE(lists.IsFetched());
}

TEST(LocalIPThread, ChoosesAReachableAddress) {
    // "replace" adds the address or accepts one that is already there, so several tests can run
    // this in the same network.
    ASSERT_TRUE(testnet::Run("ip addr replace 10.1.2.3/32 dev lo"));
    CHttpServer http(8780);
    ASSERT_TRUE(http.Ready());
    std::string url = "http://127.0.0.1:8780/index.php";
    std::vector<std::string> addresses = {"10.1.2.3", "127.0.0.1"};
    // Both the address list and the URL come through callbacks on local variables, which have to
    // outlive the chooser.
    CLocalIPThread chooser([&] { return addresses; }, [&] { return url; });
    std::string ip;
    EXPECT_EQ(chooser.GetMyLocalIP(ip), 1) << "not started";
    ASSERT_EQ(chooser.Start(), 0);
    // The choice is made on the chooser's own thread, so poll for it: 50 rounds of 100 ms, at most
    // about 5 s.
    for (int i = 0; i < 50 && chooser.GetMyLocalIP(ip) != 0; ++i) Sleep(100);
    EXPECT_EQ(chooser.GetMyLocalIP(ip), 0);
    EXPECT_EQ(ip, "10.1.2.3") << "127.0.0.1 is skipped";

    struct {
        const char* address;
        const char* url;
        bool passes;
    } table[] = {
        {"127.0.0.1", "http://127.0.0.1:8780/index.php", false},
        {"169.254.1.1", "http://127.0.0.1:8780/index.php", false},
        {"192.168.55.3", "http://127.0.0.1:8780/index.php", false},
        {"10.1.2.3", "http://127.0.0.1:8780/index.php", true},
        {"10.1.2.3", "http://127.0.0.1:8780", false},            // no slash after the host
        {"10.1.2.3", "http://127.0.0.1:8799/index.php", false},  // nobody listening
        {"10.1.2.4", "http://127.0.0.1:8780/index.php", false},  // not an address of ours
    };
    for (auto t : table) {
        url = t.url;
        EXPECT_EQ(chooser.AddressPasses(t.address), t.passes) << t.address << " " << t.url;
    }
    std::string host, port;
    EXPECT_TRUE(CLocalIPThread::SplitLookupHost("https://lookup.test/x", host, port));
    EXPECT_EQ(host, "lookup.test");
    EXPECT_EQ(port, "80");
}

TEST(UlmoStartup, StartsWithLookupAndStund) {
    ASSERT_TRUE(testnet::Run("ip addr replace 10.1.2.3/32 dev lo"));
    CHttpServer http(8781);
    ASSERT_TRUE(http.Ready());
    http.Serve(
        "<SIPPROXY>proxy.test</SIPPROXY><STUN><NUM>2</NUM><STUN1>127.0.0.1</"
        "STUN1><STUN2>127.0.0.9</STUN2></STUN>");
    testnet::CStunServer stund(testnet::StunKind::Stund);
    ASSERT_TRUE(stund.Ready());
    // The default lookup URL uses port 8780. With the server on 8781, its lists can arrive only if
    // this setting is read.
    CLookupServerSetting setting("http://127.0.0.1:8781/index.php");
    ASSERT_TRUE(setting.ok);

    CUlmoParts parts;
    parts.engine.SetBuiltInServers("127.0.0.5", "127.0.0.6");
    // Only the monitor is started here; the lookup, the local IP choice and the engine are
    // expected to come up through it.
    ASSERT_EQ(parts.monitor.Start(), 0);
    int type = -1;
    char mapped[100] = {};
    // Waits up to 30 s, because the lookup, the address choice and the detection all have to
    // finish first.
    ASSERT_TRUE(parts.engine.NatQueryNATType(type, mapped, 30000))
        << parts.engine.NatGetLastError();
    EXPECT_EQ(type, 0);
    // With no translation on the loopback, the mapped address equals the chosen local address.
    EXPECT_STREQ(mapped, "10.1.2.3");
    std::string ip;
    EXPECT_EQ(parts.localIp.GetMyLocalIP(ip), 0);
    EXPECT_EQ(ip, "10.1.2.3");
    EXPECT_TRUE(parts.engine.NatIsASTUNServer("127.0.0.9"))
        << "lookup's STUN names fed to the engine";
    EXPECT_EQ(ReadList(parts.lookup, SERVER_SIPPROXY), std::vector<std::string>{"proxy.test"});
    const uint32_t start = GetTickCount();
    EXPECT_EQ(parts.monitor.Stop(5000), 0);
    EXPECT_LT(TickElapsed(start, GetTickCount()), 5000u);
}

TEST(UlmoStartup, StopWithSlowThreadsReturnsFalseThenThreadsEnd) {
    CHttpServer http(8782);
    ASSERT_TRUE(http.Ready());
    http.Serve("<STUN><NUM>1</NUM><STUN1>127.0.0.1</STUN1></STUN>");
    // Held by pointer so that the server can be taken away in the middle of the test.
    auto stund = std::make_unique<testnet::CStunServer>(testnet::StunKind::Stund);
    ASSERT_TRUE(stund->Ready());
    ASSERT_TRUE(testnet::Run("ip addr replace 10.1.2.3/32 dev lo"));
    CLookupServerSetting setting("http://127.0.0.1:8782/index.php");
    ASSERT_TRUE(setting.ok);

    CUlmoParts parts;
    ASSERT_EQ(parts.monitor.Start(), 0);
    int type = -1;
    // The detection has to finish while stund still answers; only the later mapping query is meant
    // to be slow.
    ASSERT_TRUE(parts.engine.NatQueryNATType(type, nullptr, 30000));
    int s = CreateUdpSocket();
    int slot = -1;
    ASSERT_TRUE(parts.engine.NatRegister(s, slot));
    stund.reset();  // the mapping query now takes about 4 s
    char ip[100];
    uint16_t port = 0;
    // With a wait of 0 the call returns false because no answer is there yet, but the query goes
    // on in the mapping thread.
    EXPECT_FALSE(parts.engine.NatQueryMappedAddr(slot, ip, port, 0));
    Sleep(300);  // the mapping thread is inside its query
    const uint32_t start = GetTickCount();
    // About four seconds of query can't end within 1000 ms, so Stop reports -1. The time check
    // below shows that it gives up near its limit instead of waiting for the thread.
    EXPECT_EQ(parts.monitor.Stop(1000), -1);
    EXPECT_LT(TickElapsed(start, GetTickCount()), 1500u);
    // Stop may be called again after a timeout; 8000 ms is enough for the rest of the query.
    EXPECT_EQ(parts.monitor.Stop(8000), 0) << "the threads still end";
    // Closed only once the threads have ended, so none of them can still be using the descriptor.
    CloseSocket(s);
}

TEST(UlmoStartup, DestroyedWhileRunningStopsEverythingFirst) {
    ASSERT_TRUE(testnet::Run("ip addr replace 10.1.2.3/32 dev lo"));
    CHttpServer http(8783);
    ASSERT_TRUE(http.Ready());
    http.Serve("<STUN><NUM>1</NUM><STUN1>127.0.0.1</STUN1></STUN>");  // nobody answers STUN
    CLookupServerSetting setting("http://127.0.0.1:8783/index.php");
    ASSERT_TRUE(setting.ok);
    auto parts = std::make_unique<CUlmoParts>();
    ASSERT_EQ(parts->monitor.Start(), 0);
    // Polls for at most about 5 s. This state is reached before the detection has a result, which
    // is the moment the test needs.
    for (int i = 0; i < 100 && parts->engine.State() != CNatEngine::STATE_INITIALIZED; ++i)
        Sleep(50);
    ASSERT_EQ(parts->engine.State(), CNatEngine::STATE_INITIALIZED);
    Sleep(500);  // the detection is sending
    // The clock covers the destructor alone, which has to end the running threads by itself while
    // the detection is still unanswered.
    const uint32_t start = GetTickCount();
    parts.reset();  // no Stop first
    EXPECT_LT(TickElapsed(start, GetTickCount()), 5000u);
}
