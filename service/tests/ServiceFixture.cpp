/*
 * Runs a whole service inside the test process and gives tests short calls to send it requests.
 * SetUp goes from folder to configuration, context, demo data and runner, each needing the one
 * before, and TearDown takes them down in reverse. SignIn and Command share m_aids: an AID in a
 * reply replaces the one stored for that user, and the next Command sends it.
 */
#include "service/tests/ServiceFixture.h"

#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "httptext/TaggedText.h"
#include "lobbyscrambler/LobbyScrambler.h"
#include "service/AdminCommand.h"

std::string MakeTempDir() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the final name over the six X, so it needs a
    // string it can change.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tovira-service-test-XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    return templ;
}

void ServiceFixture::SetUp() {
    m_dir = MakeTempDir();
    m_config = service::ServiceConfig::Defaults();
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    m_config.lookupPort = m_config.lobbyPort = m_config.keyPort = m_config.voiceMailPort =
        m_config.relayPort = m_config.gatewayPort = m_config.voiceMailSipPort = 0;
    m_config.passwordIterations = 1000;  // tests sign in often
    m_config.logRequests = false;
    // Called after the defaults above, so a test's changes win, and before the context is built
    // from the result.
    Configure(m_config);
    m_ctx = std::make_unique<service::ServiceContext>(m_config, m_dir + "/service.db");
    std::ostringstream out, err;
    ASSERT_EQ(service::AdminCommand(*m_ctx, out, err).Run({"seed-demo"}), 0) << err.str();
    m_runner = std::make_unique<service::ServiceRunner>(*m_ctx);
    std::string error;
    ASSERT_TRUE(m_runner->Start(&error)) << error;
}

void ServiceFixture::TearDown() {
    // Null when SetUp stopped early. The runner was built on the context, so it must be gone
    // before the context is.
    if (m_runner) m_runner->Stop();
    m_runner.reset();
    m_ctx.reset();
    // With an error code remove_all reports a failure here instead of throwing out of the
    // teardown.
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
}

std::string ServiceFixture::Lookup(const std::string& q) {
    return httptext::FetchHttpText("http://127.0.0.1:" + std::to_string(m_runner->LookupPort()) +
                                   "/index.php" + q);
}
std::string ServiceFixture::Lobby(const std::string& q) {
    return httptext::FetchHttpText(m_ctx->config.LobbyUrl() + q);
}
std::string ServiceFixture::Key(const std::string& q) {
    return httptext::FetchHttpText(m_ctx->config.KeyUrl() + q);
}
std::string ServiceFixture::VoiceMail(const std::string& q) {
    return httptext::FetchHttpText("http://127.0.0.1:" + std::to_string(m_runner->VoiceMailPort()) +
                                   q);
}

std::string ServiceFixture::SignIn(const std::string& uid, const std::string& pwd,
                                   const std::string& extra) {
    const std::string scrambled = lobbyscrambler::Scramble(uid, pwd);
    const std::string reply =
        Lobby("?MD=AUT&UID=" + uid + "&PWD=" + httptext::UrlEncodeValue(scrambled) +
              "&SID=081TVN0001&IPA=10.0.0.7" + extra);
    // A reply without an AID, as from a refused sign-in, leaves the earlier one in place.
    if (!Tag(reply, "AID").empty()) m_aids[uid] = Tag(reply, "AID");
    return reply;
}

std::string ServiceFixture::Command(const std::string& uid, const std::string& query) {
    // The query must already hold the "?" and the UID. For a user who has not signed in, the map
    // yields an empty AID and the request goes out with that.
    const std::string reply = Lobby(query + "&AID=" + m_aids[uid]);
    if (!Tag(reply, "AID").empty()) m_aids[uid] = Tag(reply, "AID");
    return reply;
}

std::string ServiceFixture::Tag(const std::string& reply, const std::string& tag) {
    return httptext::GetTagValue(reply, tag);
}

int ServiceFixture::Err(const std::string& reply) {
    return httptext::LeadingNumber(Tag(reply, "ERR"));
}
