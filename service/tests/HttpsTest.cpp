// The service over HTTPS with a certificate of the private CA that
// make-certificates writes; the client's fetch trusts that CA through the
// deployment setting HttpsCaFile and nothing else.
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "httptext/TaggedText.h"
#include "platform/DeploymentSettings.h"
#include "service/CertificateMaker.h"
#include "service/tests/ServiceFixture.h"

namespace {

// Runs the service with freshly made certificates and fetches from it as the client does, first
// without and then with trust in their CA. Configure() makes the files and names them in the
// configuration the service starts from. The client's trust is a deployment setting outside the
// fixture, so TearDown() has to clear it. A separate test needs no server and examines the
// certificate files with OpenSSL.
class ServiceHttpsTest : public ServiceFixture {
protected:
    void Configure(service::ServiceConfig& c) override {
        m_tls = MakeTempDir() + "/tls";
        service::MakeCertificates(m_tls, "127.0.0.1");
        c.tlsCertificate = service::ServerCertificateFile(m_tls);
        c.tlsKey = service::ServerKeyFile(m_tls);
    }
    void TearDown() override {
        // The override outlives the fixture object; left in place, later tests in the same process
        // would go on using this CA file.
        deployment::Override(deployment::kHttpsCaFile, "");
        ServiceFixture::TearDown();
        // m_tls is the "tls" folder inside the temporary one, so its parent is what has to go. The
        // base class is torn down first, while the files still exist.
        std::filesystem::remove_all(std::filesystem::path(m_tls).parent_path());
    }
    std::string m_tls;
};

TEST_F(ServiceHttpsTest, EveryLobbyUrlIsHttpsAndTrustedThroughThePrivateCaOnly) {
    const std::string lookup = m_ctx->config.LookupUrl();
    ASSERT_EQ(lookup.rfind("https://127.0.0.1:", 0), 0u) << lookup;
    const std::string query = "?MD=LOOKUP_BS&TNUM=810000000001&DOMAINNAME=tovira.test";
    // Not trusted without the CA.
    EXPECT_EQ(httptext::FetchHttpText(lookup + query), "");

    // Has to come after the refused fetch above, which needs a client that doesn't know the CA
    // yet.
    deployment::Override(deployment::kHttpsCaFile, service::CaFile(m_tls));
    EXPECT_EQ(Tag(httptext::FetchHttpText(lookup + query), "URL"), m_ctx->config.LobbyUrl());
    EXPECT_EQ(m_ctx->config.LobbyUrl().rfind("https://", 0), 0u);
    EXPECT_EQ(Tag(httptext::FetchHttpText(lookup +
                                          "?MD=getpinsvr&UID=810000000001&DOMAINNAME=tovira.test"),
                  "URL"),
              m_ctx->config.KeyUrl());
    EXPECT_EQ(m_ctx->config.KeyUrl().rfind("https://", 0), 0u);
    // Sign-in, a command and the PIN key, over TLS.
    ASSERT_EQ(Tag(SignIn(kAki, kAkiPwd), "RES"), "OK");
    EXPECT_EQ(Tag(Command(kAki, "?MD=SLF&UID=" + std::string(kAki)), "NIC"), "Aki");
    EXPECT_EQ(Tag(Key("?MD=genkey&UID=" + std::string(kAki) + "&AID=" + Aid(kAki)), "KEY").size(),
              32u);
    // The name the certificate is for is checked: "localhost" is in it, the
    // other loopback address is not.
    std::string other = m_ctx->config.LobbyUrl();
    // Swaps the 9 characters of the host and keeps the port, so the name is what differs from the
    // fetches that worked.
    other.replace(other.find("127.0.0.1"), 9, "127.0.0.2");
    EXPECT_EQ(httptext::FetchHttpText(other + "?MD=SLF&UID=810000000001"), "");
    // Plain HTTP on the same port is refused, the voice-mail list's too.
    std::string plain = m_ctx->config.LobbyUrl();
    // Only the 5 letters of "https" are replaced; the port stays, so the plain request arrives
    // where TLS is expected.
    plain.replace(0, 5, "http");
    EXPECT_EQ(httptext::FetchHttpText(plain + "?MD=SLF&UID=810000000001"), "");
    // Shared by the next two fetches, so that the scheme alone decides between refusal and answer.
    const std::string vmg = ":" + std::to_string(m_runner->VoiceMailPort()) +
                            "/?MD=VMG&UID=" + std::string(kAki) + "&AID=" + Aid(kAki);
    EXPECT_EQ(httptext::FetchHttpText("http://127.0.0.1" + vmg), "");
    EXPECT_EQ(Tag(httptext::FetchHttpText("https://127.0.0.1" + vmg), "RES"), "OK");
    // The service is still answering after the refusals.
    EXPECT_EQ(Tag(Command(kAki, "?MD=ALV&UID=" + std::string(kAki)), "RES"), "OK");
}

// Checks the files on their own: who may read the key, whether the chain holds for the address,
// and that bad input throws.
TEST(ServiceCertificates, AuthorityAndServerCertificateVerifyAndTheKeyIsPrivate) {
    const std::string dir = MakeTempDir() + "/tls";
    service::MakeCertificates(dir, "127.0.0.1");
    struct stat st {};
    ASSERT_EQ(stat(service::ServerKeyFile(dir).c_str(), &st), 0);
    // The mask keeps the permission bits: read and write for the owner, nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Gives null for a file that is missing or holds no PEM certificate; otherwise the caller owns
    // the result and has to free it.
    auto load = [](const std::string& path) {
        FILE* f = std::fopen(path.c_str(), "r");
        X509* x = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
        if (f) std::fclose(f);
        return x;
    };
    X509* ca = load(service::CaFile(dir));
    X509* server = load(service::ServerCertificateFile(dir));
    ASSERT_TRUE(ca && server);
    X509_STORE* store = X509_STORE_new();
    // The store takes its own reference, so ca still has to be freed below.
    X509_STORE_add_cert(store, ca);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    // No intermediate certificates are passed, so the server's has to be signed by the CA
    // directly.
    X509_STORE_CTX_init(ctx, store, server, nullptr);
    // Without this the check would cover the chain alone and accept a certificate made for another
    // address.
    X509_VERIFY_PARAM_set1_ip_asc(X509_STORE_CTX_get0_param(ctx), "127.0.0.1");
    EXPECT_EQ(X509_verify_cert(ctx), 1)
        << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    EXPECT_EQ(X509_check_ca(server), 0) << "the server certificate signs nothing";
    EXPECT_FALSE(std::filesystem::exists(dir + "/ca.key")) << "the authority's key is never kept";
    EXPECT_THROW(service::MakeCertificates(dir, "not-an-address"), std::runtime_error);
    // The context points to the store and the server certificate without owning them, so it's
    // freed first.
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    X509_free(ca);
    X509_free(server);
    std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
}

}  // namespace
