// Replies of any size or shape reach every parser through the real channel:
// nothing crashes, reads past the reply or hangs.
#include "lobby/tests/LobbyTestSupport.h"
#include "platform/DeploymentSettings.h"
#include "platform/Tick.h"

namespace {

// The replies here are larger than a fetch takes by default; the limit is
// raised so that they reach the parsers.
class LobbyHostileReply : public LobbyTestBase {
protected:
    void SetUp() override {
        LobbyTestBase::SetUp();
        // Read before the override, so that TearDown can put back the value that was in force for
        // the tests that follow.
        m_limit = deployment::Get(deployment::kHttpMaxBodyBytes);
        // 16 << 20 is 16 MiB, four times the largest body below, the 4 MiB of opening brackets.
        deployment::Override(deployment::kHttpMaxBodyBytes, std::to_string(16 << 20));
    }
    void TearDown() override {
        deployment::Override(deployment::kHttpMaxBodyBytes, m_limit);
        LobbyTestBase::TearDown();
    }
    std::string m_limit;
};

std::string Repeat(const std::string& piece, size_t times) {
    std::string s;
    s.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) s += piece;
    return s;
}

TEST_F(LobbyHostileReply, EveryParserSurvivesHostileReplies) {
    std::string binary(1 << 20, '\0');
    // 131 is odd, so every run of 256 bytes holds each byte value once: index 0 gives 0, index 1
    // gives 131, index 2 gives 262 & 255 = 6.
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 131) & 0xFF);
    const std::string ok = "<RES>OK</RES><AID>H</AID>";
    const std::vector<std::pair<const char*, std::string>> replies = {
        {"huge counts",
         ok + "<USR CNT=2147483648><USR1><UID>1</UID></USR1></USR><MIR CNT=99999999999>"
              "<MIR1>http://m/</MIR1></MIR><ADV CNT=2147483647><ADV1>a</ADV1></ADV>"
              "<VMD CNT=2147483647></VMD>"},
        {"unterminated", ok + Repeat("<USR1 CNT=5><UID>", 200000) + "<USR CNT=3><USR1"},
        {"binary", ok + binary},
        {"many tags", ok + "<USR CNT=1000>" +
                          Repeat("<USR7><UID>7</UID><STS>99999999999999</STS></USR7>", 20000) +
                          "</USR>"},
        {"only opening", Repeat("<", 1 << 22)},
    };
    for (const auto& [name, body] : replies) {
        SCOPED_TRACE(name);
        // A new client for each body keeps the state left by one reply out of the next round.
        lobby = std::make_unique<CLobby>();
        lobby->SetUserData(&user);
        lobby->SetSoftwareID("SID-TEST");
        server->Reply("AUT", body);
        server->Reply("STS", body);
        server->Reply("SLF", body);
        server->Reply("ADR:LST", body);
        server->Reply("ADR:GET", body);
        const uint32_t start = GetTickCount();
        // Either result is fine here; it only decides whether the commands that need a session
        // run.
        if (lobby->Login(kUid, kPassword)) {
            lobby->GetMyUserData();
            lobby->GetAddressList();
            USERSTATUSTYPE status;
            lobby->GetUserStatus("200000000001", &status);
            lobby->GetAddressData("200000000001");
            lobby->WriteADFile();
        }
        CVms vms;
        // This parser takes a C string, so the binary body ends for it right after the OK tags,
        // where the pattern's first byte is zero.
        vms.ParseVmsData(body.c_str());
        lobby.reset();  // the status thread read the same reply
        // The client is closed before the clock is read, so the time its status thread needs
        // counts too.
        EXPECT_LT(TickElapsed(start, GetTickCount()), 30000u);
        // The count of 2147483647 ads must not size the list, which holds 100 at most.
        EXPECT_LE(user.m_arrADV.size(), 100u);
    }
}

}  // namespace
