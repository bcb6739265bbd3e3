#include "dialout/src/PINSession.h"

#include "dialout/src/PinCipher.h"
#include "dialout/src/PinKeyStore.h"
#include "httptext/AccessId.h"
#include "httptext/LookupUrl.h"
#include "httptext/TaggedText.h"
#include "platform/DebugOutput.h"
#include "platform/DeploymentSettings.h"

namespace {
std::string Enc(const std::string& text) { return httptext::UrlEncodeValue(text); }
}  // namespace

CPINSession::CPINSession() : m_lookupUrl(httptext::LookupServerUrl()) {}

CPINSession::~CPINSession() { Stop(CManualResetEvent::kInfinite); }

std::string CPINSession::Fetch(const std::string& url) const {
    // A stop (the destructor's, or the dial pad closing) ends a fetch that
    // waits on a silent server at once.
    std::string reply =
        httptext::FetchHttpText(url, 0, "", "", [this] { return ShouldStop() != 0; });
    if (reply.size() > kReplyLimit - 1) reply.resize(kReplyLimit - 1);
    return reply;
}

std::string CPINSession::Identity() const {
    // The access ID this process holds (the profile's only when it has none).
    return "&UID=" + Enc(m_uid) + httptext::AccessIdParameter(httptext::SavedAccessId());
}

CPINSession::KeyFrom CPINSession::ObtainKey(std::string& key) {
    key = pinkey::Load();
    if (!key.empty()) return KeyFrom::Cache;
    const std::string domain = Enc(deployment::Get(deployment::kServiceDomain));
    const std::string where = httptext::GetTagValue(
        Fetch(m_lookupUrl + "?MD=getpinsvr&UID=" + Enc(m_uid) + "&DOMAINNAME=" + domain), "URL");
    if (where.empty() || ShouldStop() != 0) return KeyFrom::Failed;
    key = httptext::GetTagValue(Fetch(where + "?MD=genkey" + Identity()), "KEY");
    if (key.empty()) return KeyFrom::Failed;
    ++m_freshKeys;
    return KeyFrom::Server;
}

bool CPINSession::ObtainEncipheredPin(std::string& pine, std::string& md5pin) {
    const std::string domain = Enc(deployment::Get(deployment::kServiceDomain));
    const std::string lobby = httptext::GetTagValue(
        Fetch(m_lookupUrl + "?MD=LOOKUP_BS&TNUM=" + Enc(m_uid) + "&DOMAINNAME=" + domain), "URL");
    if (lobby.empty() || ShouldStop() != 0) return false;
    const std::string reply = Fetch(lobby + "?MD=pininfoe" + Identity());
    pine = httptext::GetTagValue(reply, "PINE");
    md5pin = httptext::GetTagValue(reply, "MD5PIN");
    // Longer values do not fit the answer's fields: the reply is refused.
    if (pine.size() > kMaxValue || md5pin.size() > kMaxValue) return false;
    return !md5pin.empty();
}

void CPINSession::Run() {
    OutputDebugString("PIN Thread Started\n");
    for (;;) {
        std::string key;
        const KeyFrom from = ObtainKey(key);
        if (from == KeyFrom::Failed || ShouldStop() != 0) break;
        std::string pine, md5pin;
        if (!ObtainEncipheredPin(pine, md5pin)) break;
        const std::string pin = pincipher::Decipher(key, pine, md5pin);
        if (!pin.empty()) {
            m_pin = pin;
            m_key = key;
            break;
        }
        if (from == KeyFrom::Server) break;
        pinkey::Store("");  // the cached key no longer fits: fetch a fresh one
    }
    DebugPrintf("PIN Thread ends %s\n", m_pin.empty() ? "without a PIN" : "with a PIN");
}
