/*
 * Drives a dial-out call for the dial pad window, turning its calls and messages into requests to
 * a PIN thread and a SIP thread. The user's ID and password come first, then StartGetPINSession,
 * and StartSIPSession once IsDoneGetPINSession returns 0. The window must pass the SIP thread's
 * messages to ProcessDialPadMessage, which moves the state from CONNECTING through DIALSTRING to
 * DIALOG and deletes the session on an exit message. The fields have no lock, so all calls belong
 * on the window's thread.
 */
#include <Farline.h>

#include "dialout/src/DialOutSession.h"
#include "dialout/src/GatewayValue.h"
#include "dialout/src/PINSession.h"
#include "dialout/src/PinKeyStore.h"
#include "httptext/LookupUrl.h"
#include "httptext/TaggedText.h"
#include "platform/DebugOutput.h"
#include "platform/DeploymentSettings.h"
#include "platform/Thread.h"
#include "platform/Tick.h"

namespace {
constexpr size_t kLookupReplyLimit = 2048;
constexpr size_t kMaxDialString = 99;

const char* StateName(dialpad_state_t s) {
    switch (s) {
        case DPFSM_STATE_IDLE:
            return "DPFSM_STATE_IDLE";
        case DPFSM_STATE_CONNECTING:
            return "DPFSM_STATE_CONNECTING";
        case DPFSM_STATE_DIALSTRING:
            return "DPFSM_STATE_DIALSTRING";
        case DPFSM_STATE_DIALOG:
            return "DPFSM_STATE_DIALOG";
        case DPFSM_STATE_TERMINATE:
            return "DPFSM_STATE_TERMINATE";
        case DPFSM_STATE_ERROR:
            return "DPFSM_STATE_ERROR";
    }
    return "Unknown State";
}
}  // namespace

CDialPadFSM::CDialPadFSM(HWND owner) : m_owner(owner), m_lookupUrl(httptext::LookupServerUrl()) {}

// Each delete waits until that object's thread has ended, so this can block for a while.
CDialPadFSM::~CDialPadFSM() {
    delete m_session;
    delete m_pinSession;
}

void CDialPadFSM::SetUID(std::string uid) { m_uid = std::move(uid); }
void CDialPadFSM::SetPWD(std::string pwd) { m_pwd = std::move(pwd); }

// Deleting an earlier PIN session waits for its thread. Either a user ID or a password is enough
// to start; with both empty the result is -1.
int CDialPadFSM::StartGetPINSession() {
    delete m_pinSession;
    m_pinSession = new CPINSession();
    if (m_uid.empty() && m_pwd.empty()) return -1;
    m_pinSession->SetUID(m_uid);
    m_pinSession->SetPWD(m_pwd);
    return m_pinSession->Start(THREAD_PRIORITY_NORMAL) == 0 ? 0 : -1;
}

// Asks without waiting: 0 when the thread has ended or none was made, -1 while it still runs.
int CDialPadFSM::IsDoneGetPINSession() {
    if (!m_pinSession) return 0;
    return m_pinSession->WaitEnded(0) == 0 ? 0 : -1;
}

// The lookup runs on the calling thread and blocks it. A failure up to the PIN check creates no
// session, so the call can be made again.
int CDialPadFSM::StartSIPSession() {
    if (m_started || m_session) return -1;
    std::string reply = httptext::FetchHttpText(
        m_lookupUrl + "?MD=getsvr&SERVER=all&UID=" + httptext::UrlEncodeValue(m_uid) +
        "&DOMAINNAME=" + httptext::UrlEncodeValue(deployment::Get(deployment::kServiceDomain)));
    if (reply.empty()) return -1;
    if (reply.size() > kLookupReplyLimit - 1) reply.resize(kLookupReplyLimit - 1);
    const CGatewayAddress gateway = CGatewayAddress::Parse(
        httptext::GetTagValue(reply, "FARLINE"), deployment::Get(deployment::kDialOutGateway));
    const std::string stunHost = StunHostOf(httptext::GetTagValue(reply, "STUN1"));

    // The PIN and key may be read only after the PIN thread has ended. If that thread found no PIN
    // its key is empty, and storing it erases the cached one.
    const bool pinDone = m_pinSession && IsDoneGetPINSession() == 0;
    const std::string pin = pinDone ? m_pinSession->PIN() : std::string();
    if (pinDone) pinkey::Store(m_pinSession->Key());
    if (pin.empty()) return -1;

    m_session =
        new CDialOutSession(m_owner, DialOutEnvironment().sipNat, DialOutEnvironment().mediaNat);
    // This must come before Start, because the thread reads the host as soon as it runs.
    m_session->SetStunServer(stunHost);
    m_session->Start(THREAD_PRIORITY_NORMAL);
    // The INVITE can be queued at once; it waits there until the thread has finished its start-up.
    CDialOutEvent* invite = m_session->Get();
    if (!invite) return -1;
    CDialOutEvent::Copy(invite->name, "INVITE");
    CDialOutEvent::Copy(invite->gatewayUser, gateway.user.c_str());
    CDialOutEvent::Copy(invite->gatewayHost, gateway.host.c_str());
    invite->gatewayPort = gateway.port;
    CDialOutEvent::Copy(invite->pin, pin.c_str());
    if (m_session->Put(invite) != 0) return -1;
    m_state = DPFSM_STATE_CONNECTING;
    m_started = 1;
    DebugPrintf("dial pad: %s\n", StateName(m_state));
    return 0;
}

int CDialPadFSM::StopSIPSession() {
    if (!m_started || m_state == DPFSM_STATE_IDLE || m_state == DPFSM_STATE_TERMINATE ||
        m_state == DPFSM_STATE_ERROR) {
        // With no call in progress the window still gets its end message, posted from here.
        PostMessage(m_owner, DPFSM_MSG_TERMINATED, 0, 0);
        m_state = DPFSM_STATE_TERMINATE;
        return 0;
    }
    if (m_state == DPFSM_STATE_CONNECTING) {
        // Only asks the thread to stop; its exit message later completes the change to TERMINATE.
        if (m_session) m_session->Stop(0);
        return 0;
    }
    // Connected: the BYE; the SIP thread then reports the call closed.
    if (m_session) {
        if (CDialOutEvent* bye = m_session->Get()) {
            CDialOutEvent::Copy(bye->name, "BYE");
            m_session->Put(bye);
        }
    }
    if (m_pinSession) {
        m_pinSession->Stop(0);
        // Gives the PIN thread up to 50 times 100 ms, about 5 s, to end, and blocks the caller
        // meanwhile.
        for (int i = 0; i < 50 && m_pinSession->Stop(0) != 0; ++i) Sleep(100);
    }
    return 0;
}

int CDialPadFSM::ProcessDialPadMessage(unsigned type, uintptr_t, intptr_t lParam) {
    // Exit messages are taken in every state, ahead of the check below, since the session must be
    // deleted even after an error.
    if (type == SIP_EXIT_NOERROR || type == SIP_EXIT_WITHERROR) {
        delete m_session;
        m_session = nullptr;
        PostMessage(m_owner, DPFSM_MSG_TERMINATED, 0, 0);
        m_state = DPFSM_STATE_TERMINATE;
        DebugPrintf("dial pad: %s\n", StateName(m_state));
        return 0;
    }
    if (m_state == DPFSM_STATE_IDLE || m_state == DPFSM_STATE_TERMINATE ||
        m_state == DPFSM_STATE_ERROR)
        return -1;
    if (type == SIP_CONN_CLOSED) {
        // The state stays as it is until the thread's exit message arrives.
        if (m_session) m_session->Stop(0);
        return 0;
    }
    const char* text = reinterpret_cast<const char*>(lParam);
    switch (m_state) {
        case DPFSM_STATE_CONNECTING:
            if (type == SIP_CONN_SUCCESS) {
                m_state = DPFSM_STATE_DIALSTRING;
            } else if (type == SIP_CONN_FAILED) {
                if (m_session) m_session->Stop(0);
                m_state = DPFSM_STATE_ERROR;
            } else {
                return -1;
            }
            break;
        case DPFSM_STATE_DIALSTRING:
        case DPFSM_STATE_DIALOG:
            // Single digits are accepted only after a dial string has moved the state to DIALOG. A
            // string of 120 characters is cut to its first 99.
            if (type == DPFSM_INPUT_DIALSTRING && text) {
                QueueTones("SendDTMFString", std::string(text).substr(0, kMaxDialString));
                m_state = DPFSM_STATE_DIALOG;
            } else if (type == DPFSM_INPUT_DIALDIGIT && text && m_state == DPFSM_STATE_DIALOG) {
                QueueTones("SendDTMFDigit", std::string(text).substr(0, 1));
            } else {
                return -1;
            }
            break;
        default:
            return -1;
    }
    DebugPrintf("dial pad: %s\n", StateName(m_state));
    return 0;
}

dialpad_state_t CDialPadFSM::QueryState() { return m_state; }

// Returns 1 when the request is queued, and -1 without a session, without a free record or with a
// full queue.
int CDialPadFSM::QueueTones(const char* name, const std::string& keys) {
    if (!m_session) return -1;
    CDialOutEvent* request = m_session->Get();
    if (!request) return -1;
    CDialOutEvent::Copy(request->name, name);
    CDialOutEvent::Copy(request->digits, keys.c_str());
    request->queuedAt = GetTickCount();
    return m_session->Put(request) == 0 ? 1 : -1;
}

int CDialPadFSM::SendDialString(char* digits) {
    return QueueTones("SendDTMFString", digits ? digits : "");
}

// A null key becomes an empty text. The state is not checked here; the SIP thread drops tones
// unless the call is connected.
int CDialPadFSM::SendDialDigit(char* key) {
    return QueueTones("SendDTMFDigit", std::string(key ? key : "").substr(0, 1));
}

void CDialPadFSM::SetMute(int mute) {
    if ((m_state == DPFSM_STATE_DIALSTRING || m_state == DPFSM_STATE_DIALOG) && m_session)
        m_session->SetMute(mute);
}
