/*
 * Drives one call at a time between the voice engine, the lobby and a listener. Start configures
 * the engine, Tick waits for its server lookup and then starts the SIP session, and HandleMessage
 * turns engine and lobby messages into call state and listener events. Placing, answering and
 * hanging up mostly just ask the engine; the messages that come back complete the change. The
 * flags for incoming, outgoing and connected calls are shared by these paths and decide what is
 * allowed next, while lobby presence follows them.
 */
#include "app/callcontrol/CallControl.h"

#include <Brisca.h>
#include <Lobby.h>
#include <Voxa.h>

#include "app/callcontrol/CallTarget.h"
#include "platform/DeploymentSettings.h"
#include "platform/profile/ProfileStore.h"

namespace {
// Compared both with the result of a keep-alive sent here and with the lParam of WM_ALIVE_RESULT,
// to choose the wording of the sign-out.
constexpr int kSignedInElsewhere = 497;

// Single codes are matched before the ranges, so 503 gives "service unavailable" while 502 falls
// through to "server error". A code with neither, such as 403, becomes "refused".
std::string StatusWords(long code) {
    switch (code) {
        case 404:
            return "not found";
        case 408:
            return "no answer";
        case 480:
            return "not available";
        case 486:
            return "busy";
        case 487:
            return "cancelled";
        case 488:
            return "no common codec";
        case 503:
            return "service unavailable";
        case 600:
            return "busy everywhere";
        case 603:
            return "declined";
        default:
            break;
    }
    if (code >= 300 && code < 400) return "redirected";
    if (code >= 500 && code < 600) return "server error";
    return "refused";
}

const char* NatFailureText(long code) {
    switch (code) {
        case -1:
            return "Connection failed! Your friend behind a Symmetric NAT!";
        case -2:
            return "Connection failed! Your friend maybe behind a firewall!";
        case -3:
            return "Connection failed! You are behind a Symmetric NAT!";
        case -4:
            return "Connection failed! You maybe behind a firewall!";
        default:
            return "Connection failed!";
    }
}
}  // namespace

// The objects passed by reference are not copied, so they, the clock included, must outlive this
// one.
CCallControl::CCallControl(CVoxa& voxa, CLobby& lobby, CUserData& user, CNATBuddy& natBuddy,
                           HWND owner, CCallListener& listener, const CTickSource& clock)
    : m_voxa(voxa),
      m_lobby(lobby),
      m_user(user),
      m_natBuddy(natBuddy),
      m_owner(owner),
      m_listener(listener),
      m_clock(clock) {}

// The sign picks the source of the words: 0 is a normal hang-up, -1 gives the NAT text without a
// number, and 486 gives "busy (486)".
std::string CCallControl::EndReason(long lParam) {
    if (lParam == 0) return "hung up";
    if (lParam < 0) return NatFailureText(lParam);
    return StatusWords(lParam) + " (" + std::to_string(lParam) + ")";
}

// Peer name and number come from the current call state, so an event about a call has to be
// emitted before ResetCallState clears them.
void CCallControl::Emit(CCallEvent::Kind kind, const std::string& text, long code) {
    m_listener.OnCallEvent(CCallEvent{kind, m_peerNickname, m_peerNumber, text, code});
}

void CCallControl::Start(int sipPort, int voicePort) {
    m_sipPort = sipPort;
    m_voicePort = voicePort;
    m_filePort = app_profile::GetInt("OPTION", "FILE_R", 600);
    m_network = app_profile::GetInt("OPTION", "Network", 2);
    m_voxa.SetMyUserData(&m_user);
    m_natBuddy.SetMyUserData(&m_user);
    m_natBuddy.SetMyUID(m_user.m_strUID.substr(0, 16));
    m_natBuddy.SetCurrentServerURL(m_lobby.GetCurrentServer());
    m_voxa.SetCallBackWnd(m_owner);
    m_lobby.SetCallbackWnd(m_owner);
    m_keepAliveOn = true;
    // Counting starts here, so the first keep-alive is due one full interval after Start.
    m_lastKeepAlive = m_clock.Now();
    if (!m_lobby.IsOnline()) return;
    m_voxa.SetUID(m_user.m_strUID);
    m_voxa.SetPWD(m_user.m_strPWD);
    // Without both an input and an output device the engine is never created. The close request is
    // posted, so the owner handles it only after Start has returned.
    if (m_voxa.m_nWaveInDevs < 1 || m_voxa.m_nWaveOutDevs < 1) {
        Emit(CCallEvent::SessionFailed, "No Sound Card is found in your PC. Tovira can not run.");
        PostMessage(m_owner, WM_CLOSE, 0, 0);
        return;
    }
    m_voxa.Create(m_sipPort, m_voicePort);
    m_voxa.SetNetwork(m_network);
    m_voxa.SetVoicePort(m_voicePort);
    m_voxa.SetFilePort(m_filePort);
    m_voxa.SetWaveInDevice(app_profile::GetText("OPTION", "WaveIn", "").c_str());
    m_voxa.SetWaveOutDevice(app_profile::GetText("OPTION", "WaveOut", "").c_str());
    // The SIP session cannot start yet. Tick polls the lookup and starts the session once it has
    // finished.
    m_lookupWaitOn = true;
    m_lastLookupPoll = m_clock.Now();
}

// Both timers restart from the time read here, so a call that comes 350 ms late makes one lookup
// poll, not three.
void CCallControl::Tick() {
    const uint32_t now = m_clock.Now();
    if (m_lookupWaitOn && TickElapsed(m_lastLookupPoll, now) >= kLookupPollMs) {
        m_lastLookupPoll = now;
        // Zero means the lookup is over. The wait is switched off before the session is started,
        // so the start is tried once; success is reported later through WM_SIP_SESSION_READY.
        if (m_voxa.IsDoneLookupSvrSession() == 0) {
            m_lookupWaitOn = false;
            if (m_voxa.StartSIPSession() != 0) Emit(CCallEvent::SessionFailed, "Connecting Failed");
        }
    }
    if (m_keepAliveOn && TickElapsed(m_lastKeepAlive, now) >= kKeepAliveMs) {
        m_lastKeepAlive = now;
        KeepAlive();
    }
}

// Takes the smaller remainder of the running timers. With a keep-alive 30000 ms ago and a lookup
// poll 40 ms ago, 90000 and 60 ms are left and the result is 60.
uint32_t CCallControl::NextDueInMs() const {
    const uint32_t now = m_clock.Now();
    uint32_t wait = UINT32_MAX;
    const auto until = [&](uint32_t since, uint32_t interval) {
        const uint32_t elapsed = TickElapsed(since, now);
        // An overdue timer has to give 0 here: the values are unsigned, and the subtraction would
        // wrap to a huge wait.
        const uint32_t left = elapsed >= interval ? 0 : interval - elapsed;
        if (left < wait) wait = left;
    };
    if (m_lookupWaitOn) until(m_lastLookupPoll, kLookupPollMs);
    if (m_keepAliveOn) until(m_lastKeepAlive, kKeepAliveMs);
    return wait;
}

void CCallControl::KeepAlive() {
    m_lobby.SendAliveMsg();
    const int result = m_lobby.SendAliveMsgBody();
    if (result == 0) return;
    // Cleared before SignOut so that neither the next Tick nor a late WM_ALIVE_RESULT signs the
    // user out a second time.
    m_keepAliveOn = false;
    SignOut(result == kSignedInElsewhere
                ? "User has signed in at another location."
                : "the lobby stopped answering (error " + std::to_string(result) + ")");
}

// HangUp has to come before Logout, because it refuses to act once the lobby is no longer online.
void CCallControl::SignOut(const std::string& why) {
    HangUp();
    m_voxa.ToviraOnLogout();
    m_sessionReady = false;
    m_lobby.Logout();
    m_lobby.SetDefaultNickname();
    Emit(CCallEvent::SignedOut, why);
}

// For messages that end a call the order matters: the listener is told while the peer is still
// known, then the state is reset, and then the engine's own state machine receives the message.
void CCallControl::HandleMessage(unsigned message, uintptr_t, intptr_t lParam) {
    switch (message) {
        case WM_SIP_CALL_CONNECTED:
            // A call answered here is already in the call state, and this returns at once; for an
            // outgoing call this is where the state changes. m_mediaUp keeps a repeated message
            // from reporting Connected twice.
            EnterCallState();
            if (!m_mediaUp) {
                m_mediaUp = true;
                Emit(CCallEvent::Connected);
            }
            m_voxa.SendBriscaFSMMsg(static_cast<int>(message));
            break;
        case WM_SIP_CALL_TIMEOUT:
            if (IsActive()) Emit(CCallEvent::Ended, "no answer (timed out)", 0);
            ResetCallState();
            m_voxa.SendBriscaFSMMsg(static_cast<int>(message));
            break;
        case WM_SIP_CALL_ENDED:
            // A failed NAT path during an active call yields two events: -3 gives NatFailure and
            // then Ended, both with the same text. The IsActive test below keeps a second end
            // message, arriving after the reset, from reporting Ended again.
            if (lParam < 0) Emit(CCallEvent::NatFailure, NatFailureText(lParam), lParam);
            if (IsActive()) Emit(CCallEvent::Ended, EndReason(lParam), lParam);
            ResetCallState();
            m_voxa.SendBriscaFSMMsg(static_cast<int>(message));
            break;
        case WM_SIP_THREAD_STOPPED:
        case WM_SIP_THREAD_FAILED:
            m_voxa.SendBriscaFSMMsg(static_cast<int>(message));
            break;
        case WM_SIP_INCOMING_CALL:
            IncomingCall();
            m_voxa.SendBriscaFSMMsg(static_cast<int>(message));
            break;
        case WM_SIP_CHAT_MESSAGE: {
            // The event is built directly and not through Emit, because the name shown is the one
            // the engine gives for the sender, or its ID when there is no name.
            std::string name = m_voxa.GetRNickName();
            if (name.empty()) name = m_voxa.GetRID();
            m_listener.OnCallEvent(
                CCallEvent{CCallEvent::Chat, name, m_peerNumber, m_voxa.GetChatMessage(), 0});
            break;
        }
        case WM_SIP_SESSION_FAILED:
            m_sessionReady = false;
            Emit(CCallEvent::SessionFailed, "Network error, please try again.");
            PostMessage(m_owner, WM_CLOSE, 0, 0);
            break;
        case WM_SIP_SESSION_READY:
            // Later ready messages are not announced again while the session counts as ready, and
            // none is announced once Exit has begun.
            if (!m_sessionReady && !m_exiting) {
                m_sessionReady = true;
                Emit(CCallEvent::SessionReady);
            }
            break;
        case WM_SIP_NAT_LOGIN_FAILED:
            // A fresh session starts after every call; say it only the first time.
            if (!m_sessionReady) Emit(CCallEvent::NatLoginFailed);
            break;
        case WM_ALIVE_RESULT:
            // Only the first failure signs out. Results that arrive after that, or after Exit
            // cleared the flag, are ignored.
            if (lParam != 0 && m_keepAliveOn) {
                m_keepAliveOn = false;
                SignOut(lParam == kSignedInElsewhere
                            ? "User has signed in at another location."
                            : "keep-alive failed (error " + std::to_string(lParam) + ")");
            }
            break;
        case WM_CLOSE:
            m_sessionReady = false;
            Emit(CCallEvent::Closed);
            break;
        default:
            break;
    }
}

CCallControl::Placed CCallControl::PlaceProxyCall(const std::string& target) {
    if (!m_lobby.IsOnline()) return Placed::NotSignedIn;
    // The flag holds only for this one PlaceCall, where it turns the call type of a plain SIP
    // address from 0 into 2. It must be cleared whatever the outcome, or the next direct call
    // would count as a proxy call.
    m_proxyCall = true;
    m_voxa.SetSIPProxy(m_voxa.GetSIPProxy());
    const Placed placed = PlaceCall(target);
    m_proxyCall = false;
    return placed;
}

// The text is parsed before the check for an active call, so an empty target gives EmptyTarget
// even during a call. Nothing is dialled unless the result is Dialling.
CCallControl::Placed CCallControl::PlaceCall(const std::string& targetText) {
    if (!m_lobby.IsOnline()) return Placed::NotSignedIn;
    const CCallTarget target = CCallTarget::Parse(targetText);
    if (target.kind == CCallTarget::Empty) return Placed::EmptyTarget;
    if (IsActive()) return Placed::CallActive;
    switch (target.kind) {
        case CCallTarget::Buddy: {
            m_natBuddy.SetBuddyUID(target.number);
            // The list is searched by the first 16 characters only, while the full number is what
            // gets dialled.
            const ADDRESSBOOK_DATA* buddy =
                m_lobby.GetAddressData(target.number.substr(0, 16).c_str());
            if (!buddy) return Placed::NotABuddy;
            std::string address = buddy->szLIP;
            // The port is added only when it is set and differs from 5060: 7000 appends ":7000",
            // while 0 and 5060 leave the address bare.
            if (buddy->nUD1 != 0 && buddy->nUD1 != 5060)
                address += ":" + std::to_string(buddy->nUD1);
            if (buddy->nStatus != USER_ONLINE) {
                // No call starts, but the peer is stored so the caller can still name the buddy
                // through PeerNickname and PeerNumber.
                m_peerNickname = buddy->szNIC;
                m_peerNumber = target.number;
                return Placed::BuddyNotOnline;
            }
            m_voxa.SetCallType(1);
            return DialTarget(target.number + "@" + address, buddy->szNIC, target.number);
        }
        case CCallTarget::Telephone: {
            // A telephone is reached only through the SIP proxy, which
            // routes a "+number" user part to the gateway. The number alone
            // would become the host of the request ("sip:@+8131...") with
            // nowhere to send it: it is the user part at the proxy's host.
            const std::string proxy = m_voxa.GetSIPProxy();
            if (proxy.empty()) return Placed::NoProxy;
            m_voxa.SetSIPProxy(proxy);
            return DialTarget(target.address + "@" + proxy, target.display, "Phone");
        }
        case CCallTarget::SipAddress:
            m_voxa.SetCallType(m_proxyCall ? 2 : 0);
            return DialTarget(target.address, target.display, "");
        case CCallTarget::Empty:
            break;
    }
    return Placed::EmptyTarget;
}

CCallControl::Placed CCallControl::DialTarget(const std::string& target, const std::string& display,
                                              const std::string& number) {
    if (m_outgoing || m_inCall) return Placed::CallActive;
    m_peerNickname = display;
    m_peerNumber = number;
    // Set before Dial, so IsActive already holds when the engine first reports on this call.
    m_outgoing = true;
    m_voxa.SetNetwork(m_network);
    m_voxa.SetVoicePort(m_voicePort);
    const size_t at = target.find('@');
    // The engine gets the host part by itself: "ann@host" gives "host", and a target without "@"
    // is passed whole.
    m_voxa.SetCallto(at == std::string::npos ? target : target.substr(at + 1));
    m_voxa.SetCallfrom(
        app_profile::GetText("OPTION", "LocalDomain", deployment::Get(deployment::kServiceDomain)));
    m_voxa.Dial(target.c_str(), display.c_str(), 5060);
    Emit(CCallEvent::Calling);
    return Placed::Dialling;
}

// Missing caller data is filled in stages: an empty ID becomes "Unknown-ID", and an empty nickname
// becomes whatever the number ended up as.
void CCallControl::IncomingCall() {
    std::string number = m_voxa.GetRID();
    if (number.empty()) number = "Unknown-ID";
    std::string nickname = m_voxa.GetRNickName();
    if (nickname.empty()) nickname = number;
    m_incoming = true;
    m_peerNumber = number;
    m_peerNickname = nickname;
    Emit(CCallEvent::Ringing, m_voxa.GetRIP());
}

bool CCallControl::Answer() {
    if (!m_lobby.IsOnline() || !m_incoming || m_inCall) return false;
    m_voxa.Accept();
    // The user shows busy from here on, without waiting for the engine; the Connected event and
    // chat still wait for WM_SIP_CALL_CONNECTED.
    EnterCallState();
    return true;
}

// Only asks the engine to end the call. The call stays active, and its peer known, until the
// engine's end message leads to ResetCallState.
bool CCallControl::HangUp() {
    if (!m_lobby.IsOnline() || !IsActive()) return false;
    m_voxa.Hangup();
    return true;
}

// Moves a ringing or dialling call to connected, with the microphone on and the lobby told once
// that the user is busy.
void CCallControl::EnterCallState() {
    if (m_inCall) return;  // answered here, then the engine's "connected"
    m_lobby.SetNetworkStatus(USER_BUSY, nullptr, 0, 0, 0, 0);
    m_lobby.SendStatus();
    m_micMuted = false;
    m_inCall = true;
    m_incoming = m_outgoing = false;
}

void CCallControl::ResetCallState() {
    // Busy was sent only if the call got this far, so a call that rang or dialled without being
    // connected changes no presence.
    if (m_inCall) {
        m_lobby.SetNetworkStatus(USER_ONLINE, nullptr, 0, 0, 0, 0);
        m_lobby.SendStatus();
    }
    m_incoming = m_outgoing = m_inCall = m_mediaUp = false;
    m_micMuted = false;
    m_peerNickname.clear();
    m_peerNumber.clear();
}

bool CCallControl::SendChat(const std::string& text) {
    if (!m_mediaUp) return false;
    m_voxa.SendInstantMessage(text.c_str());
    return true;
}

bool CCallControl::ToggleMute() {
    if (!m_inCall) return false;
    m_micMuted = !m_micMuted;
    if (m_micMuted) {
        m_voxa.SetWaveOutOnly();
    } else {
        m_voxa.SetWaveDuplex();
    }
    return true;
}

void CCallControl::SetPresence(int status) {
    m_lobby.SetNetworkStatus(static_cast<USERSTATUSTYPE>(status), nullptr, 0, 0, 0, 0);
    m_lobby.SendStatus();
}

// Each call needs a matching EndPhoneCall, or incoming SIP calls stay disabled and the user stays
// busy.
void CCallControl::BeginPhoneCall() {
    m_voxa.DisableIncomingSip();
    SetPresence(USER_BUSY);
}

void CCallControl::EndPhoneCall() {
    m_voxa.EnableIncomingSip();
    SetPresence(USER_ONLINE);
}

// The timers go off first, so that no Tick starts a SIP session or a keep-alive during the exit.
void CCallControl::Exit() {
    m_exiting = true;
    m_keepAliveOn = false;
    m_lookupWaitOn = false;
    // With no sign-in or no engine there is nothing to wait for, so the close message is posted
    // here; HandleMessage turns it into Closed.
    if (!m_lobby.IsOnline() || !m_voxa.m_pEngine) {
        ResetCallState();
        PostMessage(m_owner, WM_CLOSE, 0, 0);
        return;
    }
    if (m_voxa.ToviraOnExit() < 0) return;
    ResetCallState();
}

void CCallControl::Shutdown() {
    m_user.Save();
    m_lobby.Logout();
    // FILE_R is read back by the next Start; the other two ports reach Start as arguments from its
    // caller.
    app_profile::WriteInt("OPTION", "VOICE_R", m_voicePort);
    app_profile::WriteInt("OPTION", "FILE_R", m_filePort);
    app_profile::WriteInt("OPTION", "SIP_R", m_sipPort);
}
