// Console phones against the whole local service (tovira-service lab: the
// servers, stund, kamailio, the dial-out gateway) in a network namespace of
// their own: two phones call each other by T-number, talk (file audio,
// checked sample by sample), chat both ways and hang up while a third gets
// busy; a telephone call goes through the real gateway; SIP addresses and
// telephone numbers are called directly and through the SIP proxy.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "media/G711.h"
#include "platform/Thread.h"
#include "platform/Tick.h"
#include "testkit/PeerProcess.h"
#include "testkit/PrivateNetwork.h"
#include "testkit/SipPeers.h"

namespace {

std::string Bin(const std::string& name) {
    const char* b = std::getenv("TOVIRA_BINARY_DIR");
    return std::string(b ? b : ".") + "/bin/" + name;
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// 8000 Hz mono 16-bit: each sample a u-law code's value, so the codec gives
// it back unchanged and the receiver's file must hold the same samples.
std::vector<int16_t> WriteVoice(const std::string& path, int seconds, unsigned seed) {
    std::mt19937 draw(seed);
    std::vector<uint8_t> codes(static_cast<size_t>(8000 * seconds));
    for (auto& c : codes) c = static_cast<uint8_t>(draw());
    std::vector<int16_t> samples(codes.size());
    DecodeULaw(codes.data(), samples.data(), static_cast<int>(codes.size()));
    std::ofstream out(path, std::ios::binary);
    const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4), u32(36 + data), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(1),
        u32(8000), u32(16000), u16(2), u16(16), out.write("data", 4), u32(data);
    out.write(reinterpret_cast<const char*>(samples.data()), data);
    return samples;
}

std::vector<int16_t> ReadVoice(const std::string& path) {
    const std::string text = ReadText(path);
    if (text.size() <= 44) return {};
    std::vector<int16_t> s((text.size() - 44) / 2);
    std::memcpy(s.data(), text.data() + 44, s.size() * 2);
    return s;
}

// The longest run of played samples that stands in sent, from where the
// first played block starts in it.
size_t MatchingRun(const std::vector<int16_t>& sent, const std::vector<int16_t>& played) {
    if (played.size() < 160) return 0;
    for (size_t start = 0; start + 160 <= sent.size(); ++start) {
        if (!std::equal(played.begin(), played.begin() + 160,
                        sent.begin() + static_cast<long>(start)))
            continue;
        size_t n = 0;
        while (n < played.size() && start + n < sent.size() && played[n] == sent[start + n]) ++n;
        return n;
    }
    return 0;
}

class ConsolePhoneLab : public ::testing::Test {
protected:
    void SetUp() override {
        // The lobby takes no 127.0.0.1 for a user's address: a second one.
        testnet::Run("ip link add d0 type veth peer name d1");
        testnet::Run("ip link set d0 up");
        testnet::Run("ip link set d1 up");
        testnet::Run("ip addr add 127.0.0.2/32 dev d0");
        dir = tmp.Path();
        ASSERT_TRUE(
            lab.Start({Bin("tovira-service"), "lab", "--db", dir + "/s.db"}, dir + "/lab.log"));
        for (int i = 0;
             i < 200 && ReadText(dir + "/lab.log").find("lab ready") == std::string::npos; ++i)
            Sleep(50);
        ASSERT_NE(ReadText(dir + "/lab.log").find("lab ready"), std::string::npos)
            << ReadText(dir + "/lab.log");
    }
    void TearDown() override {
        lab.Kill();
        lab.Wait(5000);
    }
    bool Admin(const std::string& args) {
        return std::system(("'" + Bin("tovira-service") + "' admin --db '" + dir + "/s.db' " +
                            args + " >>'" + dir + "/admin.log' 2>&1")
                               .c_str()) == 0;
    }
    // A console phone of its own user home, reading script.
    void Phone(CPeerProcess& p, const std::string& name, const std::string& uid,
               const std::string& password, const std::string& script, const std::string& audio,
               bool autoAnswer) {
        const std::string home = dir + "/" + name;
        mkdir(home.c_str(), 0700);
        WriteFile(home + "/script", script);
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        setenv("TOVIRA_PASSWORD", password.c_str(), 1);
        setenv("TOVIRA_AUDIO", audio.c_str(), 1);
        std::vector<std::string> argv{Bin("tovira-cli"), uid, "--script", home + "/script"};
        if (autoAnswer) argv.push_back("--auto-answer");
        ASSERT_TRUE(p.Start(argv, home + "/out"));
    }
    std::string Out(const std::string& name) { return ReadText(dir + "/" + name + "/out"); }

    testnet::CTempDir tmp;
    std::string dir;
    CPeerProcess lab;
};

TEST_F(ConsolePhoneLab, TwoPhonesTalkChatAndHangUpWhileAThirdGetsBusy) {
    ASSERT_TRUE(Admin("add-user 810000000003 carol3demo Carol carol@example.org"));
    ASSERT_TRUE(Admin("add-buddy 810000000003 810000000001 Friends"));
    ASSERT_TRUE(Admin("add-buddy 810000000001 810000000003 Friends"));
    const std::vector<int16_t> akiVoice = WriteVoice(dir + "/aki-in.wav", 8, 1);
    const std::vector<int16_t> benVoice = WriteVoice(dir + "/ben-in.wav", 8, 2);

    CPeerProcess ben, aki, carol;
    Phone(
        ben, "ben", "810000000002", "ben2demo",
        "wait ready\nwait connected 20\nsleep 0.5\nchat hi from ben\nwait chat 10\nwait ended 20\n",
        "file:" + dir + "/ben-in.wav," + dir + "/ben-out.wav", true);
    // Aki reads the buddy list at the call: Ben is online by then.
    for (int i = 0; i < 600 && Out("ben").find("session ready") == std::string::npos; ++i)
        Sleep(50);
    Phone(aki, "aki", "810000000001", "aki2demo",
          "wait ready\nsleep 1\ncall T#810000000002\nwait connected 10\nwait chat 10\nchat hello "
          "ben\n"
          "sleep 5\nhangup\nwait ended 5\n",
          "file:" + dir + "/aki-in.wav," + dir + "/aki-out.wav", false);
    // Once Aki talks, Carol finds the buddy busy in the lobby, and Aki's
    // phone itself answers a call to its address with 486.
    std::string address;
    for (int i = 0; i < 600; ++i, Sleep(50)) {
        const std::string a = Out("aki");
        const size_t at = a.find("(sip:");
        if (at == std::string::npos || a.find("connected with") == std::string::npos) continue;
        address = a.substr(at + 5, a.find(')', at) - at - 5);
        break;
    }
    ASSERT_FALSE(address.empty()) << Out("aki");
    Phone(carol, "carol", "810000000003", "carol3demo",
          "wait ready\ncall T#810000000001\ncall " + address + "\nwait ended 10\n", "null", false);

    EXPECT_EQ(aki.Wait(60000), 0) << Out("aki");
    EXPECT_EQ(ben.Wait(30000), 0) << Out("ben");
    EXPECT_EQ(carol.Wait(30000), 0) << Out("carol");
    const std::string a = Out("aki"), b = Out("ben"), c = Out("carol");
    EXPECT_NE(a.find("connected with Ben (810000000002)"), std::string::npos) << a;
    EXPECT_NE(a.find("chat from Ben: hi from ben"), std::string::npos) << a;
    EXPECT_NE(b.find("ringing from Aki (810000000001)"), std::string::npos) << b;
    EXPECT_NE(b.find("chat from Aki: hello ben"), std::string::npos) << b;
    EXPECT_NE(b.find("ended: hung up"), std::string::npos) << b;
    EXPECT_NE(c.find("error: that buddy is not online"), std::string::npos) << c;
    EXPECT_NE(c.find("ended: busy (486)"), std::string::npos) << c;
    EXPECT_EQ(a.find("ringing from"), std::string::npos) << "the busy line never rang: " << a;

    // Each side played the other side's voice sample for sample, a few
    // seconds of it without a gap.
    EXPECT_GE(MatchingRun(akiVoice, ReadVoice(dir + "/ben-out.wav")), 8000u * 3);
    EXPECT_GE(MatchingRun(benVoice, ReadVoice(dir + "/aki-out.wav")), 8000u * 3);
}

TEST_F(ConsolePhoneLab, ATelephoneCallThroughTheGateway) {
    CPeerProcess ben;
    // The debug output gives the dial-out messages' sizes, never their text
    // (the PIN travels in From and Contact).
    setenv("TOVIRA_DEBUG_FILE", (dir + "/ben-debug.txt").c_str(), 1);
    Phone(ben, "ben", "810000000002", "ben2demo",
          "wait ready\ndial 0312345678\nwait phone-connected 20\nsleep 1\nkey 5\nkey #\nsleep "
          "1\nmute\nsleep 0.5\n"
          "hangup\nwait phone-ended 10\n",
          "null", false);
    EXPECT_EQ(ben.Wait(60000), 0) << Out("ben");
    unsetenv("TOVIRA_DEBUG_FILE");
    const std::string debug = ReadText(dir + "/ben-debug.txt");
    EXPECT_NE(debug.find("UDP_SendPacket"), std::string::npos) << "the traces are there";
    EXPECT_EQ(debug.find("81000002@"), std::string::npos) << "but not the PIN";
    const std::string b = Out("ben");
    EXPECT_NE(b.find("phone: connected; dialling 0312345678"), std::string::npos) << b;
    EXPECT_NE(b.find("microphone muted"), std::string::npos) << b;
    EXPECT_NE(b.find("phone: ended: hung up"), std::string::npos) << b;
    const std::string calls = ReadText(dir + "/s.db.gateway/calls.log");
    EXPECT_NE(calls.find("account=810000000002"), std::string::npos) << calls;
    EXPECT_NE(calls.find("number=03123456785"), std::string::npos)
        << "the number and the key as tones: " << calls;
    EXPECT_EQ(calls.find("81000002"), std::string::npos) << "the PIN is never logged";
}

// A SIP address: baresip, answering by itself.
TEST_F(ConsolePhoneLab, CallsASipAddress) {
    const int port = FreePortAndNext();
    const std::string conf = WriteBaresipConfig(dir, "baresip", port);
    CPeerProcess baresip;
    ASSERT_TRUE(baresip.Start({"baresip", "-f", conf, "-s"}, dir + "/baresip.log"));
    const std::string target = "bob@127.0.0.1:" + std::to_string(port);
    CPeerProcess aki;
    Phone(aki, "aki", "810000000001", "aki2demo",
          "wait ready\nsleep 1\ncall sip:" + target +
              ";nickname=Bob\nwait connected 10\nsleep 1\nhangup\n"
              "wait ended 5\n",
          "null", false);
    EXPECT_EQ(aki.Wait(60000), 0) << Out("aki") << ReadText(dir + "/baresip.log");
    const std::string a = Out("aki");
    EXPECT_NE(a.find("calling Bob"), std::string::npos) << a;
    size_t connected = 0;
    for (size_t at = a.find("connected with"); at != std::string::npos;
         at = a.find("connected with", at + 1))
        ++connected;
    EXPECT_EQ(connected, 1u) << a;
    baresip.Kill();
    baresip.Wait(3000);
    EXPECT_NE(ReadText(dir + "/baresip.log").find("Call established"), std::string::npos)
        << ReadText(dir + "/baresip.log");
}

// The same through the SIP proxy the service names (kamailio): the call
// connects, Bob's 800 Hz tone is heard and the phone hangs up.
TEST_F(ConsolePhoneLab, CallsASipAddressThroughTheProxy) {
    const int port = FreePortAndNext();
    const std::string conf = WriteBaresipConfig(dir, "baresip", port);
    // Bob on the phone's own address: baresip sends its RTP from whichever
    // address the route gives, and the phone plays only what comes from the
    // address of the answer's SDP.
    std::string config = ReadText(conf + "/config");
    for (size_t at; (at = config.find("127.0.0.1")) != std::string::npos;)
        config.replace(at, 9, "127.0.0.2");
    WriteFile(conf + "/config", config);
    WriteVoice(dir + "/to-bob.wav", 6, 7);
    CPeerProcess baresip;
    ASSERT_TRUE(baresip.Start({"baresip", "-f", conf, "-s"}, dir + "/baresip.log"));
    CPeerProcess aki;
    Phone(aki, "aki", "810000000001", "aki2demo",
          "wait ready\nsleep 1\nproxy sip:bob@127.0.0.2:" + std::to_string(port) +
              ";nickname=Bob\nwait connected 10\nsleep 3\nhangup\nwait ended 5\n",
          "file:" + dir + "/to-bob.wav," + dir + "/aki-heard.wav", false);
    EXPECT_EQ(aki.Wait(60000), 0) << Out("aki") << ReadText(dir + "/baresip.log");
    const std::string a = Out("aki");
    EXPECT_NE(a.find("connected with"), std::string::npos) << a;
    EXPECT_NE(a.find("ended"), std::string::npos) << a;
    baresip.Kill();
    baresip.Wait(3000);
    const std::string log = ReadText(dir + "/baresip.log");
    EXPECT_NE(log.find("Call established"), std::string::npos) << log;
    // At least a second of the tone, at its pitch (in the blocks that hold
    // sound: the file also holds the silence before the answer).
    const auto heard = ReadVoice(dir + "/aki-heard.wav");
    size_t loud = 0, crossings = 0;
    for (size_t block = 0; block + 160 <= heard.size(); block += 160) {
        const auto begin = heard.begin() + static_cast<long>(block);
        if (std::none_of(begin, begin + 160, [](int16_t v) { return std::abs(v) > 2000; }))
            continue;
        loud += 160;
        for (size_t i = block + 1; i < block + 160; ++i)
            crossings += (heard[i - 1] < 0) != (heard[i] < 0);
    }
    EXPECT_GE(loud, 8000u) << heard.size() << " samples heard";
    if (loud >= 8000u) {
        EXPECT_NEAR(crossings / 2.0 * 8000.0 / static_cast<double>(loud), 800.0, 100.0);
    }
}

// "+number" through the SIP proxy reaches the gateway's telephone, which
// takes it without a PIN since it comes from the proxy.
TEST_F(ConsolePhoneLab, ATelephoneNumberThroughTheProxy) {
    CPeerProcess aki;
    Phone(aki, "aki", "810000000001", "aki2demo",
          "wait ready\nsleep 1\ncall +81312345678;nickname=Office\nwait connected 10\nsleep "
          "1\nhangup\nwait ended 5\n",
          "null", false);
    EXPECT_EQ(aki.Wait(60000), 0) << Out("aki") << ReadText(dir + "/lab.log");
    const std::string a = Out("aki");
    EXPECT_NE(a.find("calling Office"), std::string::npos) << a;
    EXPECT_NE(a.find("connected with Office"), std::string::npos) << a;
    EXPECT_NE(a.find("ended: hung up"), std::string::npos) << a;
    const std::string calls = ReadText(dir + "/s.db.gateway/calls.log");
    EXPECT_NE(calls.find("account=proxy\tnumber=81312345678"), std::string::npos) << calls;
    EXPECT_NE(calls.find("end=caller hung up"), std::string::npos) << calls;
}

}  // namespace

// Ctrl-C while the sign-in waits on a lookup server that takes the
// connection and never answers: the phone ends within a few seconds, not
// after the fetch's time-outs (30 s a try).
TEST(ConsolePhoneStop, CtrlCEndsASignInWaitingOnASilentServer) {
    testnet::CTempDir tmp;
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    const int yes = 1;
    setsockopt(silent, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(8780);  // the built-in lookup server's port
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(silent, 16), 0);  // connections wait in the queue, unanswered
    setenv("XDG_CONFIG_HOME", tmp.Path().c_str(), 1);
    setenv("XDG_DATA_HOME", tmp.Path().c_str(), 1);
    setenv("TOVIRA_PASSWORD", "aki2demo", 1);
    setenv("TOVIRA_AUDIO", "null", 1);
    CPeerProcess phone;
    ASSERT_TRUE(phone.Start({Bin("tovira-cli"), "810000000001"}, tmp.Path() + "/out"));
    Sleep(1500);
    ASSERT_TRUE(phone.Running()) << ReadText(tmp.Path() + "/out");
    kill(phone.Pid(), SIGINT);
    const uint32_t stopped = GetTickCount();
    EXPECT_NE(phone.Wait(20000), -1) << "still waiting 20 s after Ctrl-C";
    EXPECT_LT(TickElapsed(stopped, GetTickCount()), 5000u) << ReadText(tmp.Path() + "/out");
    close(silent);
}
