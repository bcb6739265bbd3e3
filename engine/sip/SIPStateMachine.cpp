/*
 * Carries one call from INVITE to its end, as caller or callee, in three steps that the session's
 * thread repeats. UserStep takes a queued request, NetworkStep reads one message and TimerStep
 * handles one expired timer; each acts according to m_state, sends text over the link and posts
 * messages to the owner window. m_call collects the dialog's data and m_message holds the last
 * message that belongs to it. Texts that may have to be sent again are kept, so a repeat is
 * identical. The media link, the remote names and the chat text are also read by other threads and
 * each has its lock.
 */
#include "engine/sip/SIPStateMachine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/nat/QMTSIPText.h"
#include "platform/DebugOutput.h"
#include "siptext/CallId.h"
#include "siptext/SIPReader.h"

CSIPStateMachine::CSIPStateMachine(CSIPLink& link, CRequestQueue& requests, CMediaFactory* media,
                                   const CTickSource& clock, HWND owner, CRelayClient& relay)
    : m_link(link),
      m_requests(requests),
      m_mediaFactory(media),
      m_clock(clock),
      m_owner(owner),
      m_relay(relay),
      m_timers(clock) {}

CSIPStateMachine::~CSIPStateMachine() { EndMedia(); }

void CSIPStateMachine::Post(unsigned message, intptr_t lParam) {
    PostMessage(m_owner, message, 0, lParam);
}

void CSIPStateMachine::SendText(const std::string& text) {
    m_link.Send(text.c_str(), static_cast<int>(text.size()));
}

// ---- user step -------------------------------------------------------------

int CSIPStateMachine::UserStep() {
    CUserEvent* request = m_requests.Next();
    if (!request) return 0;
    HandleUser(*request);
    // Released only after handling, since HandleUser works on the record itself and a freed one
    // may be refilled at once.
    m_requests.Release(request);
    return 1;
}

void CSIPStateMachine::HandleUser(CUserEvent& request) {
    const int event = UserRequestEvent(request.name);
    // Tones and chat change no state, so they are dealt with before the state checks below;
    // outside an established dialog they are dropped.
    if (event == USER_REQUEST_SENDDTMFSTRING || event == USER_REQUEST_SENDDTMFDIGIT) {
        if (m_state != SIP_STATE_DIALOG) return;
        std::string digits = request.digits;
        if (event == USER_REQUEST_SENDDTMFDIGIT) digits = digits.substr(0, 1);
        std::lock_guard lock(m_mediaLock);
        if (m_media) m_media->SendTones(digits);
        return;
    }
    if (event == SIP_CHAT_EVENT) {
        if (m_state == SIP_STATE_DIALOG)
            SendText(sipbuild::Message(m_call, request.text, sipbuild::NewBranch()));
        return;
    }
    if (event == SIP_UNKNOWN_EVENT || event == SIP_NO_EVENT) return;
    // Relies on the order of the state values: once a CANCEL or BYE is under way, or the call is
    // over, further requests are dropped, so a second hang-up sends nothing.
    if (m_state >= SIP_STATE_DIALOG_NICT) return;
    DebugPrintf("************UserEvent: %s   %s************\r\n", SIPStateName(m_state),
                SIPEventName(event));

    switch (m_state) {
        case SIP_STATE_IDLE:
            if (event == SND_REQINVITE) {
                StartCall(request);
            } else if (event == SND_DISCONNECT) {
                // Nothing has been sent yet, so the call ends without a message to the peer.
                Post(WM_SIP_CALL_ENDED);
                SetState(SIP_STATE_TERMINATE);
            }
            break;
        case SIP_STATE_CONN_ICT:
            if (event == SND_DISCONNECT) {
                // A CANCEL may only follow a provisional answer; until one comes
                // the INVITE is no longer resent and the CANCEL waits for it.
                m_timers.Cancel(TIMEOUT_A);
                if (m_provisional) {
                    SendCancel();
                } else {
                    m_pending = PENDING_CANCEL_DEFERRED;
                    // If no provisional answer comes within this limit, TimerStep ends the call as
                    // timed out without a CANCEL ever being sent. SendCancel replaces this timer
                    // when one does come.
                    m_timers.Arm(kCancelLimitMs, TIMEOUT_F);
                }
                SetState(SIP_STATE_DIALOG_NICT);
            }
            break;
        case SIP_STATE_CONN_IST:
            if (event == SND_STATUS_2XX) {
                m_timers.Cancel(TIMEOUT_G);
                // The addresses are read when the user answers and not when the INVITE came in, so
                // they are the ones in force now.
                sipbuild::ChooseCalleeAddresses(m_call, OwnAddresses());
                SendText(sipbuild::InviteOk(m_call));
                // Repeats the 200 every 500 ms until the ACK moves the state on or TIMEOUT_I gives
                // up, over reliable transports too.
                m_timers.Arm(500, TIMEOUT_H);
            } else if (event == SND_DISCONNECT) {
                // Two ways to refuse: an older peer gets a final answer and the call is over at
                // once, while a newer one gets a CANCEL from the callee, whose answer
                // HandleNonInvite then waits for.
                if (!sipread::IsNewPeer(m_call.peerAgent)) {
                    SendText(sipbuild::Decline(m_call));
                    Post(WM_SIP_CALL_ENDED);
                    SetState(SIP_STATE_TERMINATE);
                } else {
                    SendCancel();
                    SetState(SIP_STATE_DIALOG_NICT);
                }
            }
            break;
        case SIP_STATE_DIALOG:
            if (event == SND_DISCONNECT) HangUp();
            break;
        default:
            break;
    }
}

// The BYE is resent until answered (or given up); the call is over for the
// user once the answer is in, so the socket stays open for it.
void CSIPStateMachine::HangUp() {
    // Built once and kept, so that each resend carries the same branch and the peer can recognise
    // it as a repeat, not a second BYE.
    m_pendingText = sipbuild::Bye(m_call, sipbuild::NewBranch());
    m_pending = PENDING_BYE;
    SendText(m_pendingText);
    EndMedia();
    // A reliable transport needs no resends, but the overall limit applies to both.
    if (!m_link.Reliable()) m_timers.Arm(kRetransmitMs, TIMEOUT_E);
    m_timers.Arm(kByeLimitMs, TIMEOUT_F);
    SetState(SIP_STATE_DIALOG_NICT);
}

void CSIPStateMachine::SendCancel() {
    m_pending = PENDING_CANCEL;
    m_pendingText = sipbuild::Cancel(m_call);
    SendText(m_pendingText);
    // In the deferred case TIMEOUT_F is already running from the hang-up. Clearing it gives the
    // CANCEL its full limit from the moment it is sent.
    m_timers.Cancel(TIMEOUT_E);
    m_timers.Cancel(TIMEOUT_F);
    if (!m_link.Reliable()) m_timers.Arm(kRetransmitMs, TIMEOUT_E);
    m_timers.Arm(kCancelLimitMs, TIMEOUT_F);
}

void CSIPStateMachine::SendFailureAck() {
    // Kept as well as sent: NetworkStep sends the same ACK again if the failure answer is
    // repeated.
    SendText(m_failureAck = sipbuild::FailureAck(m_call, m_message));
}

// The answer goes to the address from the request's own Via, which may differ from the link's
// current destination. m_message must still be the request being answered.
void CSIPStateMachine::ReplyToRequest(const std::string& text) {
    const sipread::HostPort via = sipread::PeerAddress(m_message);
    m_link.Reply(text.c_str(), static_cast<int>(text.size()), via.host, via.port);
}

// A bare 200 may answer our INVITE, CANCEL or BYE; only the method in its CSeq tells which one, so
// handlers test this along with the status class.
bool CSIPStateMachine::ResponseTo(const char* method) const {
    return sipread::CSeqMethod(m_message.CSeq()) == method;
}

// Only a time-out leads to the error state; other endings lead to the terminated one. The media is
// not touched, so callers that want it gone at once call EndMedia themselves.
void CSIPStateMachine::EndCall(unsigned message, intptr_t lParam) {
    Post(message, lParam);
    SetState(message == WM_SIP_CALL_TIMEOUT ? SIP_STATE_ERROR : SIP_STATE_TERMINATE);
}

// The order matters: the media must exist before OwnAddresses can report its ports, the addresses
// must be chosen before the INVITE is built, and the destination must be set before it is sent.
void CSIPStateMachine::StartCall(const CUserEvent& request) {
    m_call.peerUser = request.calleeUser;
    m_call.peerHost = request.calleeHost;
    m_call.peerPort = request.calleePort ? request.calleePort : 5060;
    m_call.requestHost = request.calleeDomain;
    m_call.ownDomain = request.ownDomain;
    m_call.peerDisplay =
        request.displayName[0] ? std::string(request.displayName) : m_call.peerUser;
    m_call.ownDisplay = m_user.nickname.empty() ? m_user.userId : m_user.nickname;
    m_call.ownUser = request.ownUser;
    {
        std::lock_guard lock(m_remoteLock);
        m_remoteUser.clear();
        m_remoteDisplay = m_call.peerDisplay;
    }
    std::string destHost = m_call.peerHost;
    int destPort = m_call.peerPort;
    if (!request.outboundProxy.empty()) {
        // "proxy:5070" gives host "proxy" and port 5070; without a colon the whole text is the
        // host and the port is 5060.
        const size_t colon = request.outboundProxy.find(':');
        destHost = request.outboundProxy.substr(0, colon);
        destPort = colon == std::string::npos
                       ? 5060
                       : std::atoi(request.outboundProxy.c_str() + colon + 1);
    }
    m_call.ownIp = m_link.LocalAddress();
    m_call.ownPort = m_link.LocalPort();
    m_call.transport = m_link.Reliable() ? "TCP" : "UDP";
    m_call.localTag = sipbuild::NewTag();
    m_call.inviteBranch = sipbuild::NewBranch();
    m_provisional = false;
    m_call.callId = sipbuild::NewCallId(m_call.ownIp);
    // Connect reads this later to decide whether the answer's source can be the peer itself.
    m_direct = request.outboundProxy.empty();
    m_call.cseq = 1;

    // The peer's media port is unknown until its answer arrives, so 0 stands here and Connect
    // fills it in.
    CreateMedia(m_call.peerHost, 0);
    const COwnAddresses own = OwnAddresses();
    if (request.callType == 1) {
        // The local addresses stand unless the path choice picks others; a
        // refused path still sends this INVITE once.
        m_call.sdpIp = own.localMedia;
        m_call.rtpPort = own.localMediaPort;
        // May replace destHost and destPort as well as the addresses in m_call, and may hold this
        // thread for the length of the HELLO probe.
        const int reason = m_relay.ChoosePath(m_call, own, destHost, destPort);
        if (reason < 0) Post(WM_SIP_CALL_ENDED, reason);
    } else {
        ChooseCallerAddresses(request.callType, destHost);
    }
    m_link.SetDestination(destHost, destPort);
    SendText(sipbuild::Invite(m_call));
    // A reliable transport delivers the INVITE itself.
    if (!m_link.Reliable()) m_timers.Arm(1000, TIMEOUT_A);
    // Limits the whole wait for an answer: a provisional answer stops the resends of TIMEOUT_A but
    // not this timer, so a call that only rings still ends after 32 seconds.
    m_timers.Arm(32000, TIMEOUT_B);
    Post(WM_SIP_CALLING);
    SetState(SIP_STATE_CONN_ICT);
}

// Through the SIP proxy the public addresses are offered. Other calls go
// straight to the destination and offer what its side would answer with:
// local addresses towards a private destination, public ones (when the
// mapping gave any) otherwise.
void CSIPStateMachine::ChooseCallerAddresses(int callType, const std::string& destinationHost) {
    const COwnAddresses own = OwnAddresses();
    // Public addresses only where a mapping gave them; without one the local
    // addresses are the only ones that can work.
    const bool mapped = !own.publicSip.empty() && own.publicSipPort > 0 &&
                        !own.publicMedia.empty() && own.publicMediaPort > 0;
    // With a full mapping, call type 2 uses the public side even towards a private destination;
    // another type does so only towards a public one. If one of the four mapped values is missing,
    // all four fall back to local, so signalling and media are never mixed.
    const bool usePublic = mapped && (callType == 2 || !sipread::IsPrivateAddress(destinationHost));
    if (usePublic) {
        m_call.ownIp = own.publicSip;
        m_call.ownPort = own.publicSipPort;
        m_call.sdpIp = own.publicMedia;
        m_call.rtpPort = own.publicMediaPort;
    } else {
        m_call.ownIp = own.localSip;
        m_call.ownPort = own.localSipPort;
        m_call.sdpIp = own.localMedia;
        m_call.rtpPort = own.localMediaPort;
    }
}

// Takes m_mediaLock itself, so it must be called without holding it.
COwnAddresses CSIPStateMachine::OwnAddresses() {
    COwnAddresses own;
    own.localSip = m_link.LocalAddress();
    own.localSipPort = m_link.LocalPort();
    own.publicSip = m_link.PublicAddress();
    own.publicSipPort = m_link.PublicPort();
    std::lock_guard lock(m_mediaLock);
    if (m_media) {
        own.localMedia = m_media->LocalAddress();
        own.localMediaPort = m_media->LocalPort();
        own.publicMedia = m_media->PublicAddress();
        own.publicMediaPort = m_media->PublicPort();
    } else {
        // Without a media session the planned port is offered with the local SIP address, and the
        // public media fields keep their defaults.
        own.localMedia = own.localSip;
        own.localMediaPort = m_plannedMediaPort;
    }
    return own;
}

// Does nothing when media exists already. The factory runs outside the lock, so threads asking for
// the rate or mode need not wait while a session is being set up.
void CSIPStateMachine::CreateMedia(const std::string& peerAddress, int peerPort) {
    {
        std::lock_guard lock(m_mediaLock);
        if (m_media) return;
    }
    const uint32_t now = m_clock.Now();
    // Picks an even port from 20000 to 21000, as RTP by convention uses even ones: a tick of
    // 123457 gives 20457, raised to 20458, and a remainder of 999 gives 21000.
    int port = 20000 + static_cast<int>(now % 1000);
    if (port % 2) ++port;
    m_plannedMediaPort = port;
    std::unique_ptr<CMediaLink> media;
    if (m_mediaFactory)
        media = m_mediaFactory->Create(m_link.LocalAddress(), port, peerAddress, peerPort);
    std::lock_guard lock(m_mediaLock);
    // Set under the same lock as the link, so GetRate cannot pair a new session with an old start
    // time.
    m_mediaCreated = now;
    m_media = std::move(media);
}

// The source is that of the last message read, so this must run while that message is being
// handled. An empty source changes nothing.
void CSIPStateMachine::PlayFromSignalAddress() {
    std::string source;
    int port = 0;
    m_link.LastSource(source, port);
    std::lock_guard lock(m_mediaLock);
    if (m_media && !source.empty()) m_media->SetSignalAddress(source);
}

void CSIPStateMachine::EndMedia() {
    std::unique_ptr<CMediaLink> media;
    {
        std::lock_guard lock(m_mediaLock);
        // Once moved out, other threads see no media and no longer touch it. A second call finds
        // nothing to end, so it may be called on each way out.
        media = std::move(m_media);
    }
    media.reset();  // stops its thread, outside the lock
}

// ---- network step ----------------------------------------------------------

int CSIPStateMachine::NetworkStep() {
    if (m_readFailed) return 0;
    const int n = m_link.Receive(m_buffer, kReceiveCapacity);
    if (n < 0) {
        // Reported once: a closed connection stays closed.
        m_readFailed = true;
        Post(WM_SIP_CALL_ENDED);
        return -1;
    }
    if (n == 0) return 0;
    // A read that fills the buffer gives up its last byte to the NUL, so the index stays within
    // bounds.
    const size_t length = static_cast<size_t>(n < kReceiveCapacity ? n : kReceiveCapacity - 1);
    m_buffer[length] = '\0';
    const ReceivedKind kind = m_received.Read(m_buffer, length);
    if (kind == ReceivedKind::TooShort) return 0;
    {
        std::string host;
        int port = 0;
        m_link.LastSource(host, port);
        // Has to come before the check for ignored kinds: relay messages are not SIP, and behind
        // that check they could be dropped unseen.
        m_relay.OnDatagram(m_buffer, host, port);
    }
    // The buddy's NAT has just opened: the INVITE need not wait for its
    // next retransmission (the timer keeps its own schedule).
    if (m_relay.TakeConfirmation() && m_state == SIP_STATE_CONN_ICT && !m_provisional) {
        // TakeConfirmation is evaluated first and clears its flag in each state, so a confirmation
        // that comes too late is used up and cannot trigger an INVITE later on.
        SendText(sipbuild::Invite(m_call));
        return 1;
    }

    if (kind == ReceivedKind::Ignored) return 0;
    const int event = m_received.Event();
    if (kind == ReceivedKind::Chat) {
        if (m_state != SIP_STATE_DIALOG) return 0;
        // Only the other side of this call may put text on the user's screen.
        const std::string& callId = m_received.CallIdLine();
        if (callId.empty() || !sipread::SameDialog(m_call.callIdLine, callId)) return 1;
        {
            std::lock_guard lock(m_chatLock);
            m_chat = m_received.ChatText();
        }
        Post(WM_SIP_CHAT_MESSAGE);
        return 1;
    }
    if (kind == ReceivedKind::Invalid) return 1;
    const CSIPMessage& received = m_received.Lines();
    // Comes before the dialog check because an idle machine has no Call-ID to compare with and
    // would otherwise accept such a request.
    if (AnswerWithoutCallId(event)) return 1;
    if (m_state != SIP_STATE_IDLE && !sipread::SameDialog(m_call.callIdLine, received.CallId())) {
        if (event == RCV_REQINVITE && !received.Vias().empty()) {
            // Busy: answered at its own top Via; the current call is untouched.
            const sipread::HostPort to = sipread::PeerAddress(received);
            const std::string busy = sipbuild::BusyHere(received, sipbuild::NewTag());
            m_link.Reply(busy.c_str(), static_cast<int>(busy.size()), to.host, to.port);
        }
        return 1;
    }
    // Only messages that passed the dialog check become m_message. After the swap m_received, and
    // with it the reference above, holds the previous message, so the code below reads m_message.
    std::swap(m_message, m_received.Lines());
    // Must stand before the state check that follows, which drops messages for a call that is
    // over. A peer that missed the ACK would otherwise go on repeating its refusal.
    if (m_state == SIP_STATE_TERMINATE && event == RCV_STATUS_3456XX && !m_failureAck.empty() &&
        ResponseTo("INVITE")) {
        SendText(m_failureAck);  // the final came again: our ACK was lost
        return 1;
    }
    // Relies on the order of the state values: SIP_STATE_DIALOG_NICT has to lie below this limit,
    // or the answers to our CANCEL and BYE would never reach HandleNonInvite.
    if (m_state >= SIP_STATE_DIALOG_NIST) return 1;
    DebugPrintf("************NetEvent: %s   %s************\r\n", SIPStateName(m_state),
                SIPEventName(event));
    HandleNet(event);
    return 1;
}

// A request without a Call-ID cannot belong to any dialog: refused with 400
// (an ACK is never answered); a response without one is dropped.
bool CSIPStateMachine::AnswerWithoutCallId(int event) {
    const CSIPMessage& received = m_received.Lines();
    if (!sipread::HeaderValue(received.CallId()).empty()) return false;
    const bool request = event == RCV_REQINVITE || event == RCV_REQCANCEL || event == RCV_REQBYE ||
                         event == RCV_REQOPTIONS || event == RCV_REQREGISTER;
    if (request && !received.Vias().empty()) {
        const sipread::HostPort via = sipread::PeerAddress(received);
        const std::string refusal = sipbuild::BadRequest(received, "Missing Call-ID");
        m_link.Reply(refusal.c_str(), static_cast<int>(refusal.size()), via.host, via.port);
    }
    // True means dealt with, which includes responses and ACKs that were dropped without an
    // answer.
    return true;
}

void CSIPStateMachine::AcceptInvite() {
    const CSIPMessage& invite = m_message;
    const sipread::HostPort peer = sipread::PeerAddress(invite);
    m_call.peerHost = peer.host;
    m_call.peerPort = peer.port;
    m_call.peerUser = sipread::UriUser(invite.From());
    m_call.peerDisplay = sipread::QuotedDisplay(invite.From());
    m_call.peerAgent = sipread::AgentText(invite.UserAgent());
    m_call.cseq = sipread::CSeqNumber(invite.CSeq());
    m_call.fromLine = invite.From();
    m_call.toLine = invite.To();
    m_call.callIdLine = invite.CallId();
    m_call.inviteCSeqLine = invite.CSeq();
    m_call.viaList = invite.Vias();
    m_call.routeList = invite.RecordRoutes();
    m_call.isCallee = 1;
    m_call.transport = m_link.Reliable() ? "TCP" : "UDP";
    m_call.localTag = sipbuild::NewTag();
    // Runs after the To line and the local tag are filled in, since m_call is all it is given to
    // work with.
    sipbuild::TagCalleeTo(m_call);
    // The callee's own CANCEL (declining a new peer) is a request of its own.
    m_call.inviteBranch = sipbuild::NewBranch();
    m_call.remoteTarget = sipread::ContactUri(invite.Contact());
    m_call.routeSet = sipread::RouteUris(invite.RecordRoutes());
    m_call.inviteSdpIp = sipread::SdpAddress(invite);
    m_call.inviteViaHost =
        invite.Vias().empty() ? std::string() : sipread::ViaAddress(invite.Vias().front()).host;
    m_call.ownUser = m_user.userId;
    m_call.ownDisplay = m_user.nickname.empty() ? m_user.userId : m_user.nickname;
    m_call.ownIp = m_link.LocalAddress();
    m_call.ownPort = m_link.LocalPort();
    // Kept until the ACK arrives; only then is it handed to the media session and capture started.
    m_peerMediaPort = sipread::SdpPort(invite);
    {
        // The names are read from other threads through RemoteUser and RemoteDisplay, so both
        // change under one lock.
        std::lock_guard lock(m_remoteLock);
        m_remoteUser = m_call.peerUser;
        m_remoteDisplay =
            m_call.peerDisplay.empty() ? sipread::QuotedDisplay(m_call.toLine) : m_call.peerDisplay;
    }
    // Created while the phone still rings, so the media ports are known by the time the 200 has to
    // offer them.
    CreateMedia(m_call.inviteSdpIp, m_peerMediaPort);
    // Straight from the caller (one Via): its media may come from where its
    // SIP does, behind NAT.
    if (invite.Vias().size() == 1) PlayFromSignalAddress();
    // Has to precede the two answers below, which go wherever the link currently points.
    m_link.UseLastSender(m_call.peerHost, m_call.peerPort);
    SendText(sipbuild::Trying(invite));
    SendText(sipbuild::Ringing(m_call));
    // Covers both the user's decision and the wait for the ACK; answering the call does not
    // restart it.
    m_timers.Arm(32000, TIMEOUT_I);
    Post(WM_SIP_INCOMING_CALL);
    SetState(SIP_STATE_CONN_IST);
}

void CSIPStateMachine::HandleNet(int event) {
    switch (m_state) {
        case SIP_STATE_IDLE:
            if (event == RCV_REQINVITE) AcceptInvite();
            break;
        case SIP_STATE_CONN_ICT:
            if (event == RCV_STATUS_1XX && ResponseTo("INVITE")) {
                // From now on a hang-up may send its CANCEL at once, and the INVITE is no longer
                // resent.
                m_provisional = true;
                m_timers.Cancel(TIMEOUT_A);
            } else if (event == RCV_STATUS_2XX && ResponseTo("INVITE")) {
                Connect();
            } else if (event == RCV_STATUS_3456XX && ResponseTo("INVITE")) {
                m_timers.Cancel(TIMEOUT_A);
                m_timers.Cancel(TIMEOUT_B);
                SendFailureAck();
                // The status code travels with the message, so a busy peer's 486 reaches the owner
                // as 486.
                EndCall(WM_SIP_CALL_ENDED, sipread::StatusCode(m_message.StartLine()));
            } else if (event == RCV_REQCANCEL) {
                // A callee may refuse with a CANCEL of its own, as HandleUser does towards newer
                // peers, so the caller accepts one here and ends the call.
                ReplyToRequest(sipbuild::CancelOk(m_call, m_message));
                EndCall(WM_SIP_CALL_ENDED);
            }
            break;
        case SIP_STATE_CONN_IST:
            // TIMEOUT_H and TIMEOUT_I are left running. If they fire in the dialog, TimerStep
            // consumes them without effect and does not arm them again.
            if (event == RCV_REQACK) {
                {
                    std::lock_guard lock(m_mediaLock);
                    if (m_media) {
                        m_media->SetPeerPort(m_peerMediaPort);
                        m_media->StartCapture();
                    }
                }
                // The dialog's own requests go by its route set from now on.
                if (!m_call.routeSet.empty()) {
                    const sipread::HostPort first = sipread::UriAddress(m_call.routeSet.front());
                    if (!first.host.empty()) m_link.SetDestination(first.host, first.port);
                }
                Post(WM_SIP_CALL_CONNECTED);
                SetState(SIP_STATE_DIALOG);
            } else if (event == RCV_REQCANCEL) {
                // Two transactions need an answer: the CANCEL gets its own 200 at its Via, then
                // the INVITE gets its final answer.
                ReplyToRequest(sipbuild::CancelOk(m_call, m_message));
                SendText(sipbuild::Terminated(m_call));
                EndCall(WM_SIP_CALL_ENDED);
            }
            break;
        case SIP_STATE_DIALOG:
            if (event == RCV_REQBYE) {
                ReplyToRequest(sipbuild::ByeOk(m_message));
                EndMedia();
                EndCall(WM_SIP_CALL_ENDED);
            } else if (event == RCV_REQOPTIONS) {
                ReplyToRequest(sipbuild::OptionsOk(m_message));
            } else if (event == RCV_STATUS_2XX && ResponseTo("INVITE") && !m_ackText.empty()) {
                SendText(m_ackText);  // the 200 came again: our ACK was lost
            }
            break;
        case SIP_STATE_DIALOG_NICT:
            HandleNonInvite(event);
            break;
        default:
            break;
    }
}

// The dialog from the 2xx to our INVITE: remote target, route set (the
// Record-Route reversed), and the ACK, a transaction of its own.
void CSIPStateMachine::TakeAnswer() {
    m_call.fromLine = m_message.From();
    m_call.toLine = m_message.To();
    m_call.callIdLine = m_message.CallId();
    m_call.peerAgent = sipread::AgentText(m_message.UserAgent());
    m_call.remoteTarget = sipread::ContactUri(m_message.Contact());
    const std::vector<std::string> routes = sipread::RouteUris(m_message.RecordRoutes());
    // Proxies add themselves at the top, so the caller has to turn the list round: A, B becomes B,
    // A, and requests go to B first. AcceptInvite keeps the order, as the callee sees the path
    // from the other end.
    m_call.routeSet.assign(routes.rbegin(), routes.rend());
    if (!m_call.routeSet.empty()) {
        const sipread::HostPort first = sipread::UriAddress(m_call.routeSet.front());
        if (!first.host.empty()) m_link.SetDestination(first.host, first.port);
    }
    // Built last, because it needs the remote target and route set from above. It is kept for the
    // case that the 200 is repeated.
    m_ackText = sipbuild::Ack(m_call, m_message, sipbuild::NewBranch());
}

// The lock is taken in two short blocks because PlayFromSignalAddress, called in between, takes it
// itself.
void CSIPStateMachine::Connect() {
    {
        std::lock_guard lock(m_mediaLock);
        if (m_media) {
            m_media->SetPeerAddress(sipread::SdpAddress(m_message));
            m_media->SetPeerPort(sipread::SdpPort(m_message));
        }
    }
    TakeAnswer();
    // TakeAnswer must have filled the route set before this test. With a proxy or a recorded
    // route, the answer's source would be the proxy and not the place the media comes from.
    if (m_direct && m_call.routeSet.empty()) PlayFromSignalAddress();
    {
        std::lock_guard lock(m_mediaLock);
        if (m_media) m_media->StartCapture();
    }
    SendText(m_ackText);
    m_timers.Cancel(TIMEOUT_A);
    m_timers.Cancel(TIMEOUT_B);
    Post(WM_SIP_CALL_CONNECTED);
    SetState(SIP_STATE_DIALOG);
}

// Waiting on our CANCEL or BYE (SIP_STATE_DIALOG_NICT).
void CSIPStateMachine::HandleNonInvite(int event) {
    const bool cancelling = m_pending == PENDING_CANCEL || m_pending == PENDING_CANCEL_DEFERRED;
    const bool final = event == RCV_STATUS_2XX || event == RCV_STATUS_3456XX;
    if (event == RCV_STATUS_1XX && ResponseTo("INVITE")) {
        m_provisional = true;
        // This is the provisional answer that the deferred CANCEL was waiting for.
        if (m_pending == PENDING_CANCEL_DEFERRED) SendCancel();
    } else if (event == RCV_STATUS_2XX && ResponseTo("INVITE")) {
        if (cancelling && !m_call.isCallee) {
            // Answered before our CANCEL took: acknowledge, then end it.
            m_timers.Cancel(TIMEOUT_E);
            m_timers.Cancel(TIMEOUT_F);
            m_timers.Cancel(TIMEOUT_D);
            m_timers.Cancel(TIMEOUT_B);
            TakeAnswer();
            SendText(m_ackText);
            // HangUp sets m_pending to PENDING_BYE, so a late answer to the CANCEL no longer
            // matches a branch here and the call ends with the BYE.
            HangUp();
        } else if (m_pending == PENDING_BYE && !m_ackText.empty()) {
            SendText(m_ackText);
        }
    } else if (event == RCV_STATUS_3456XX && ResponseTo("INVITE") && cancelling) {
        // The 487 after our CANCEL, or a refusal that crossed it.
        m_timers.Cancel(TIMEOUT_E);
        m_timers.Cancel(TIMEOUT_F);
        m_timers.Cancel(TIMEOUT_D);
        m_timers.Cancel(TIMEOUT_B);
        SendFailureAck();
        EndCall(WM_SIP_CALL_ENDED);
    } else if (final && m_pending == PENDING_CANCEL && ResponseTo("CANCEL")) {
        m_timers.Cancel(TIMEOUT_E);
        m_timers.Cancel(TIMEOUT_F);
        m_cancelConfirmed = true;
        // For the callee the CANCEL was the last thing open. For the caller its 200 settles only
        // the CANCEL; the INVITE still has a final answer to come.
        if (m_call.isCallee) {
            EndCall(WM_SIP_CALL_ENDED);
        } else {
            m_timers.Arm(kFinalAfterCancelMs, TIMEOUT_D);  // then the INVITE's final
        }
    } else if (final && m_pending == PENDING_BYE && ResponseTo("BYE")) {
        m_timers.Cancel(TIMEOUT_E);
        m_timers.Cancel(TIMEOUT_F);
        EndCall(WM_SIP_CALL_ENDED);
    } else if (event == RCV_REQBYE && m_pending == PENDING_BYE) {
        // Both hung up at once.
        ReplyToRequest(sipbuild::ByeOk(m_message));
        m_timers.Cancel(TIMEOUT_E);
        m_timers.Cancel(TIMEOUT_F);
        EndCall(WM_SIP_CALL_ENDED);
    }
}

// ---- timer step ------------------------------------------------------------

int CSIPStateMachine::TimerStep() {
    // Handles one expired timer per call; returning 1 makes the session's loop come back for
    // others that are due. Repeating timers are armed again in their own branch.
    const int key = m_timers.Poll();
    if (key < 0) return 0;
    switch (m_state) {
        case SIP_STATE_CONN_ICT:
            if (key == TIMEOUT_A) {
                // The new trigger goes out ahead of the INVITE, giving the buddy's NAT a chance to
                // be open when the INVITE arrives.
                m_relay.OnInviteRetransmit();
                SendText(sipbuild::Invite(m_call));
                m_timers.Arm(1000, TIMEOUT_A);
            } else if (key == TIMEOUT_B) {
                m_timers.Cancel(TIMEOUT_A);
                Post(WM_SIP_CALL_TIMEOUT);
                SetState(SIP_STATE_ERROR);
            }
            break;
        case SIP_STATE_CONN_IST:
            if (key == TIMEOUT_G) {
                SendText(sipbuild::Ringing(m_call));
                m_timers.Arm(500, TIMEOUT_G);
            } else if (key == TIMEOUT_H) {
                // The addresses are read again for each repeat, so a resent 200 offers what is in
                // force at that moment.
                sipbuild::ChooseCalleeAddresses(m_call, OwnAddresses());
                SendText(sipbuild::InviteOk(m_call));
                m_timers.Arm(500, TIMEOUT_H);
            } else if (key == TIMEOUT_I) {
                m_timers.Cancel(TIMEOUT_G);
                m_timers.Cancel(TIMEOUT_H);
                Post(WM_SIP_CALL_TIMEOUT);
                SetState(SIP_STATE_ERROR);
            }
            break;
        case SIP_STATE_DIALOG_NICT:
            if (key == TIMEOUT_E) {
                // Sends the kept text of the CANCEL or BYE, whichever is pending, unchanged.
                SendText(m_pendingText);
                m_timers.Arm(kRetransmitMs, TIMEOUT_E);
            } else if (key == TIMEOUT_F) {
                m_timers.Cancel(TIMEOUT_E);
                // An unanswered BYE still ends the call; an unanswered CANCEL
                // leaves it in doubt.
                EndCall(m_pending == PENDING_BYE ? WM_SIP_CALL_ENDED : WM_SIP_CALL_TIMEOUT);
            } else if (key == TIMEOUT_D && m_cancelConfirmed) {
                EndCall(WM_SIP_CALL_ENDED);  // no final came after the CANCEL's 200
            }
            break;
        default:
            break;  // consumed and ignored
    }
    return 1;
}

// ---- read by the facade ----------------------------------------------------

std::string CSIPStateMachine::RemoteUser() const {
    // Returns a copy made under the lock, as the SIP thread may replace the string right
    // afterwards.
    std::lock_guard lock(m_remoteLock);
    return m_remoteUser;
}

std::string CSIPStateMachine::RemoteDisplay() const {
    std::lock_guard lock(m_remoteLock);
    return m_remoteDisplay;
}

std::string CSIPStateMachine::ChatMessage() const {
    std::lock_guard lock(m_chatLock);
    return m_chat;
}

bool CSIPStateMachine::GetRate(double* kbps) const {
    std::lock_guard lock(m_mediaLock);
    if (!m_media) return false;
    // The average since the media was created, not the current rate: 16384 bytes are 128 kbit, and
    // over 2000 ms that gives 64. Zero elapsed time gives 0.0 and avoids a division by zero.
    const uint32_t elapsed = TickElapsed(m_mediaCreated, m_clock.Now());
    *kbps = elapsed == 0 ? 0.0 : (m_media->BytesReceived() * 8.0 / 1024.0) / (elapsed / 1000.0);
    return true;
}

bool CSIPStateMachine::SetMediaMode(int mode) {
    std::lock_guard lock(m_mediaLock);
    if (!m_media) return false;
    // The lock is held during the call, so EndMedia cannot take the session away while it is in
    // use.
    m_media->SetMode(mode);
    return true;
}

bool CSIPStateMachine::HasMedia() const {
    std::lock_guard lock(m_mediaLock);
    return m_media != nullptr;
}
