/*
 * Decides for each INVITE to the voice-mail server whether it is refused or gets a media call, and
 * of which kind. Admit checks the caller first, then branches on the user part: a leading V plays
 * back one of the caller's own messages, anything else must be a T-number with its mailbox on and
 * records a new message. Both branches only build the VoiceMailCall; its media is opened once at
 * the end, and the Admission then takes ownership. A refusal returns early and drops any call
 * built so far.
 */
#include "service/VoiceMailPolicy.h"

#include "platform/audio/WavReader.h"
#include "service/QueryRules.h"
#include "service/ServiceContext.h"
#include "service/VoiceMailCall.h"
#include "siptext/SIPMessage.h"
#include "siptext/SIPReader.h"

namespace service {
VoiceMailPolicy::VoiceMailPolicy(ServiceContext& ctx, std::string host, std::string folder,
                                 bool needSignIn)
    : m_ctx(ctx), m_host(std::move(host)), m_folder(std::move(folder)), m_needSignIn(needSignIn) {}

SipCallServer::Admission VoiceMailPolicy::Admit(const CSIPMessage& invite,
                                                const std::string& userPart, bool fromProxy,
                                                const std::string& sourceIp, int64_t nowMs) {
    (void)fromProxy;
    const std::string caller = sipread::UriUser(invite.From());
    if (!query_rules::IsTNumber(caller))
        return SipCallServer::Admission::Refuse(403, "Forbidden", "the caller is no T-number");
    if (m_needSignIn && !m_ctx.presence.IsLiveFrom(caller, sourceIp))
        return SipCallServer::Admission::Refuse(403, "Forbidden",
                                                caller + " is not signed in from " + sourceIp);
    SipCallServer::Admission a;
    a.account = caller;
    std::unique_ptr<VoiceMailCall> call;
    if (!userPart.empty() && userPart[0] == 'V') {
        VoiceMail mail;
        // Find looks only among the caller's own mails, so another user's message gives the same
        // 404 as one that does not exist. V0000001A passes on 0000001A, which matches VMID 1A.
        if (!m_ctx.voiceMails.Find(caller, userPart.substr(1), &mail))
            return SipCallServer::Admission::Refuse(404, "Not Found",
                                                    "no such message of " + caller);
        m_ctx.voiceMails.SetFlag(mail.vmid, 1);
        audio::CWavReader wav;
        a.recording = m_folder + "/" + mail.vmid + ".wav";
        if (!wav.Load(a.recording)) a.recording.clear();  // a message without sound: only the quiet
        call = std::make_unique<VoiceMailCall>(wav.Samples(), nowMs);
    } else {
        if (!query_rules::IsTNumber(userPart) || !m_ctx.voiceMails.BoxOn(userPart))
            return SipCallServer::Admission::Refuse(404, "Not Found", "no mailbox " + userPart);
        VoiceMailCall::Message message;
        message.store = &m_ctx.voiceMails;
        message.owner = userPart;
        const auto account = m_ctx.accounts.Find(caller);
        // A caller without an account here is named by the display name in the From header
        // instead.
        message.callerNic = account ? account->nic : sipread::QuotedDisplay(invite.From());
        message.callerSip = "sip:" + caller + "@" + sourceIp;
        message.folder = m_folder;
        call = std::make_unique<VoiceMailCall>(message, nowMs);
    }
    std::string error;
    if (!call->OpenMedia(m_host, &error))
        return SipCallServer::Admission::Refuse(500, "Server Internal Error", error);
    a.media = std::move(call);
    return a;
}

}  // namespace service
