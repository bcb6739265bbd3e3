/*
 * Runs one telephone call through a dial pad object that exists only while the call does. Dial
 * creates the pad and starts the PIN fetch, Tick polls that fetch and then calls the gateway, and
 * HandleMessage follows the call until the pad reports that it has terminated. Finish is the
 * single place where the pad is removed and incoming calls are allowed again. The reason for the
 * end is collected on the way and reported there.
 */
#include "app/callcontrol/PhoneCall.h"

#include <Farline.h>
#include <Lobby.h>

#include "app/callcontrol/CallControl.h"

CPhoneCall::CPhoneCall(CCallControl& control, CUserData& user, HWND owner, CCallListener& listener)
    : m_control(control), m_user(user), m_owner(owner), m_listener(listener) {}

// Defined here because destroying the unique_ptr needs the complete CDialPadFSM, which the header
// only declares.
CPhoneCall::~CPhoneCall() = default;

void CPhoneCall::Progress(const std::string& text) {
    m_listener.OnCallEvent(CCallEvent{CCallEvent::PhoneProgress, "", m_number, text, 0});
}

bool CPhoneCall::Dial(const std::string& number, std::string* why) {
    if (m_pad || m_control.IsActive()) {
        if (why) *why = "a call is already active (hangup first)";
        return false;
    }
    m_pad = std::make_unique<CDialPadFSM>(m_owner);
    m_pad->SetUID(m_user.m_strUID);
    m_pad->SetPWD(m_user.m_strPWD);
    m_number = number;
    m_endReason.clear();
    m_connected = m_muted = false;
    if (m_pad->StartGetPINSession() != 0) {
        m_pad.reset();
        if (why) *why = "no account to fetch the PIN with";
        return false;
    }
    // Reached only once the PIN fetch has started, so the failures above have no busy state to
    // undo.
    m_control.BeginPhoneCall();
    m_waitingForPin = true;
    Progress("getting the PIN");
    return true;
}

void CPhoneCall::Tick() {
    if (!m_pad || !m_waitingForPin || m_pad->IsDoneGetPINSession() != 0) return;
    m_waitingForPin = false;
    if (m_pad->StartSIPSession() != 0) {
        // Set before the stop, because the termination message makes Finish report whatever reason
        // is stored.
        m_endReason = "no PIN or no gateway (the service refused or did not answer)";
        m_pad->StopSIPSession();  // nothing runs: DPFSM_MSG_TERMINATED at once
        return;
    }
    Progress("calling the gateway");
}

uint32_t CPhoneCall::NextDueInMs() const {
    return m_pad && m_waitingForPin ? kPinPollMs : UINT32_MAX;
}

bool CPhoneCall::Key(char key) {
    if (!m_pad || !m_connected) return false;
    const char text[2] = {key, '\0'};
    return m_pad->ProcessDialPadMessage(DPFSM_INPUT_DIALDIGIT, 0,
                                        reinterpret_cast<intptr_t>(text)) == 0;
}

bool CPhoneCall::HangUp() {
    if (!m_pad) return false;
    // The first reason stored wins: a connection-closed message caused by this hang-up cannot
    // replace it with "the other side hung up".
    if (m_endReason.empty()) m_endReason = "hung up";
    if (m_waitingForPin) {
        m_waitingForPin = false;
        m_pad->StopSIPSession();
        return true;
    }
    m_pad->StopSIPSession();
    return true;
}

bool CPhoneCall::ToggleMute() {
    if (!m_pad || !m_connected) return false;
    m_muted = !m_muted;
    m_pad->SetMute(m_muted ? 1 : 0);
    return true;
}

// The pad goes first, so Active is already false when the listener hears PhoneEnded.
void CPhoneCall::Finish(const std::string& why) {
    m_pad.reset();
    m_connected = m_muted = m_waitingForPin = false;
    m_control.EndPhoneCall();
    m_listener.OnCallEvent(CCallEvent{CCallEvent::PhoneEnded, "", m_number, why, 0});
}

bool CPhoneCall::HandleMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (message == DPFSM_MSG_TERMINATED) {
        // Without a pad the call has already been finished, and the message is swallowed so that
        // PhoneEnded is not sent twice.
        if (m_pad) Finish(m_endReason.empty() ? "ended" : m_endReason);
        return true;
    }
    if (message < SIP_CONN_SUCCESS || message > SIP_EXIT_WITHERROR) return false;
    if (!m_pad) return true;
    // The pad handles the message before this class reacts, so on a connect it has seen the
    // connection before it gets the number to dial.
    m_pad->ProcessDialPadMessage(message, wParam, lParam);
    switch (message) {
        case SIP_CONN_SUCCESS: {
            m_connected = true;
            m_listener.OnCallEvent(CCallEvent{CCallEvent::PhoneConnected, "", m_number, "", 0});
            m_pad->ProcessDialPadMessage(DPFSM_INPUT_DIALSTRING, 0,
                                         reinterpret_cast<intptr_t>(m_number.c_str()));
            break;
        }
        case SIP_CONN_FAILED:
            // Only the reason is noted; the call stays active until DPFSM_MSG_TERMINATED arrives.
            if (m_endReason.empty()) m_endReason = "the gateway refused the call or did not answer";
            break;
        case SIP_CONN_CLOSED:
            m_connected = false;
            if (m_endReason.empty()) m_endReason = "the other side hung up";
            break;
        case SIP_EXIT_WITHERROR:
            if (m_endReason.empty())
                m_endReason = "the telephone line could not start (STUN, NAT type or socket)";
            break;
        default:
            break;
    }
    return true;
}
