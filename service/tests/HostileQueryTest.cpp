// Random and hostile queries: always a tagged NG, never a crash, never a
// changed row.
#include <gtest/gtest.h>

#include <random>

#include "service/KeyService.h"
#include "service/LobbyService.h"
#include "service/LookupService.h"
#include "service/Query.h"
#include "service/SqlDatabase.h"
#include "service/VoiceMailService.h"
#include "service/tests/ServiceFixture.h"

namespace {

// Throws random and malformed queries at the service handlers and compares the database before and
// after. Most queries are built as service::Query objects and handed to Handle() directly, which
// allows bytes and lengths that a URL would carry only in escaped form; a few go over HTTP to
// cover the decoding too. Rows() turns the stored state into one string, so a single comparison at
// the end covers the whole run.
class ServiceHostileQueryTest : public ServiceFixture {
protected:
    // Combines the row counts of six tables with the contents of the accounts. Two calls give the
    // same text as long as nothing was added, removed or edited in an account.
    std::string Rows() {
        std::string s;
        for (const char* table : {"users", "buddies", "voicemails", "history", "ads", "settings"}) {
            // The lock covers one table's query and is released at the end of each turn. The
            // statement is declared after it and so is destroyed first, still under the lock.
            auto g = m_ctx->db.Lock();
            auto st = m_ctx->db.Prepare(
                (std::string(
                     "SELECT COUNT(*), COALESCE(SUM(LENGTH(CAST(ROWID AS TEXT))), 0) FROM ") +
                 table)
                    .c_str());
            st.Step();
            s += std::string(table) + "=" + std::to_string(st.Int(0)) + ";";
        }
        // An update leaves the row counts as they were; the account fields make it visible.
        for (const auto& a : m_ctx->accounts.List())
            s += a.uid + a.pwdHash + a.nic + a.mil + a.tel + a.bth + ";";
        return s;
    }
};

TEST_F(ServiceHostileQueryTest, RandomQueriesAreRefusedWithoutChangingRows) {
    service::LobbyService lobby(*m_ctx);
    service::LookupService lookup(*m_ctx);
    service::KeyService key(*m_ctx);
    service::VoiceMailService vm(*m_ctx);
    const std::string before = Rows();
    // The fixed seed makes every run produce the same queries, so a failure can be repeated. The
    // draws use % because the results of the standard distributions differ between libraries.
    std::mt19937 rng(20261218);
    const std::vector<std::string> commands = {
        "AUT", "STS", "ALV", "SLF",    "ADD",    "UPD",      "DEL",       "ADR",
        "HIS", "NAT", "VMG", "getsvr", "genkey", "pininfoe", "LOOKUP_BS", ""};
    const std::vector<std::string> names = {"UID", "PWD", "SID",  "IPA",        "ACT", "FID", "GNM",
                                            "NIC", "MIL", "TEL",  "AID",        "CCD", "BTH", "NAT",
                                            "EXA", "EXP", "TNUM", "DOMAINNAME", "TC1"};
    // Real T-numbers and valid actions are mixed in so that some queries get past the first format
    // checks. The test signs nobody in, so those have to be refused as well.
    const std::vector<std::string> values = {"",
                                             "810000000001",
                                             "810000000002",
                                             "AUTO",
                                             "LST",
                                             "ADD",
                                             "DEL",
                                             "GET",
                                             "ON",
                                             "OF",
                                             "10.0.0.1",
                                             "-1",
                                             "99999999999999999999",
                                             "<RES>OK</RES>",
                                             "'; DROP TABLE users; --",
                                             "%00",
                                             std::string(600, 'a'),
                                             "tovira.test",
                                             "\xff\xfe",
                                             "2001/02/30",
                                             "0"};
    auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::pair<std::string, std::string>> params = {{"MD", pick(commands)}};
        // Adds 0 to 7 parameters after MD; the same name can come up more than once.
        const int n = static_cast<int>(rng() % 8);
        for (int k = 0; k < n; ++k) {
            std::string value = pick(values);
            // One value in three is replaced by 0 to 39 random bytes, zero bytes included.
            if (rng() % 3 == 0) {
                value.clear();
                const size_t len = rng() % 40;
                for (size_t j = 0; j < len; ++j) value.push_back(static_cast<char>(rng() % 256));
            }
            params.emplace_back(pick(names), value);
        }
        const service::Query q(params, "127.0.0.1");
        // Every query goes to all three services, whatever its MD, so each also sees commands that
        // belong to another.
        for (const std::string& reply : {lobby.Handle(q), key.Handle(q), vm.Handle(q)}) {
            ASSERT_NE(reply.find("<RES>NG</RES>"), std::string::npos) << reply;
            ASSERT_NE(reply.find("<ERR>"), std::string::npos) << reply;
        }
        // Lookup answers some queries without a sign-in, such as LOOKUP_BS with a valid number and
        // tovira.test, so OK is allowed here and only a missing result tag fails.
        const std::string r = lookup.Handle(q);
        ASSERT_TRUE(r.find("<RES>NG</RES>") != std::string::npos ||
                    r.find("<RES>OK</RES>") != std::string::npos);
    }
    EXPECT_EQ(Rows(), before);
}

TEST_F(ServiceHostileQueryTest, OverlongAndCrowdedQueriesAreMalformed) {
    service::LobbyService lobby(*m_ctx);
    std::vector<std::pair<std::string, std::string>> many = {{"MD", "AUT"}};
    // Together with MD this makes 51 parameters, each of them short: their number alone has to
    // bring the 502.
    for (int i = 0; i < 50; ++i) many.emplace_back("X" + std::to_string(i), "1");
    EXPECT_EQ(Err(lobby.Handle(service::Query(many, "127.0.0.1"))), 502);
    // Here there are just two parameters, and the 513 digits of the UID bring the same error.
    EXPECT_EQ(Err(lobby.Handle(
                  service::Query({{"MD", "AUT"}, {"UID", std::string(513, '1')}}, "127.0.0.1"))),
              502);
    // Over HTTP too: an injection attempt in a value is just a bad T-number.
    EXPECT_EQ(Err(Lobby("?MD=ADR&ACT=LST&UID=1%27%20OR%201%3D1--&AID=AAAAAAAAAAAAAAAA")), 451);
    // The value decodes to a real T-number followed by a zero byte. Code that stopped at that byte
    // would take it for a valid number.
    EXPECT_EQ(Err(Lobby("?MD=AUT&UID=810000000001%00&PWD=x&SID=1&IPA=1.2.3.4")), 451);
}

}  // namespace
