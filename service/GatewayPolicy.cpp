/*
 * Decides on one INVITE: either a refusal with its SIP status, or an admission holding a call
 * whose media is already open. A user part starting with '+' is accepted from the proxy alone;
 * otherwise the From user part must be an account's PIN. The board's mode is read only after that
 * check, so an unknown caller gets 403 even while the gateway is told to be busy.
 */
#include "service/GatewayPolicy.h"

#include <nettle/memops.h>

#include "service/LocalTime.h"
#include "service/PinVault.h"
#include "service/ServiceContext.h"
#include "siptext/SIPMessage.h"
#include "siptext/SIPReader.h"

namespace service {
namespace {

// Empty text fails too, so a lone "+" is answered 404.
bool AllDigits(const std::string& s, size_t maxLength) {
    if (s.empty() || s.size() > maxLength) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

GatewayPolicy::GatewayPolicy(ServiceContext& ctx, std::string host, std::string folder,
                             GatewayCall::Options call)
    : m_ctx(ctx), m_host(std::move(host)), m_folder(std::move(folder)), m_call(std::move(call)) {}

// Tries the accounts in turn, unsealing each stored PIN until one matches, so the cost grows with
// the number of accounts. A malformed PIN is turned away before any unsealing, and an account
// whose PIN is missing or does not unseal is passed over.
std::string GatewayPolicy::PinOwner(const std::string& pin) {
    if (!PinVault::IsValidPin(pin)) return {};
    for (const auto& account : m_ctx.accounts.List()) {
        if (account.pinSealed.empty()) continue;
        const auto sealed = m_ctx.pins.Unseal(account.pinSealed);
        // The sizes must agree first, because memeql_sec reads pin.size() bytes from both sides.
        if (sealed && sealed->size() == pin.size() &&
            memeql_sec(sealed->data(), pin.data(), pin.size()))
            return account.uid;
    }
    return {};
}

SipCallServer::Admission GatewayPolicy::Admit(const CSIPMessage& invite,
                                              const std::string& userPart, bool fromProxy,
                                              const std::string& sourceIp, int64_t nowMs) {
    (void)sourceIp;
    SipCallServer::Admission a;
    std::string number;
    const bool viaProxy = !userPart.empty() && userPart[0] == '+';
    if (viaProxy) {
        if (!fromProxy)
            return SipCallServer::Admission::Refuse(403, "Forbidden",
                                                    "a telephone number from outside the proxy");
        number = userPart.substr(1);
        if (!AllDigits(number, 32))
            return SipCallServer::Admission::Refuse(404, "Not Found", "not a telephone number");
        // No PIN is checked on this path, so a fixed label stands in for the account.
        a.account = "proxy";
    } else {
        a.account = PinOwner(sipread::UriUser(invite.From()));
        if (a.account.empty())
            return SipCallServer::Admission::Refuse(403, "Forbidden", "no account has that PIN");
    }
    const std::string mode = m_ctx.board.Get("gateway");
    if (mode == "busy")
        return SipCallServer::Admission::Refuse(486, "Busy Here", "told to be busy");
    // A copy, so that a board setting or recording path for this call does not carry over to the
    // next.
    GatewayCall::Options options = m_call;
    // "bye:5" gives 5000 ms; text without a number gives 0, which means no timed hang-up.
    if (mode.compare(0, 4, "bye:") == 0) options.byeAfterMs = std::atoi(mode.c_str() + 4) * 1000;
    if (!m_folder.empty()) {
        // The serial keeps the names of calls within one second apart.
        a.recording = m_folder + "/" + LocalTimeText("%Y%m%d-%H%M%S") + "-" +
                      std::to_string(++m_serial) + ".wav";
        options.recordPath = a.recording;
    }
    // A caller known by PIN starts with an empty number and dials it by keys; through the proxy it
    // is already known.
    auto call = std::make_unique<GatewayCall>(!viaProxy, number, options, nowMs);
    std::string error;
    if (!call->OpenMedia(m_host, &error))
        return SipCallServer::Admission::Refuse(500, "Server Internal Error", "no RTP socket");
    a.media = std::move(call);
    return a;
}

}  // namespace service
