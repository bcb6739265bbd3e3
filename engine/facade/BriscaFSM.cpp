/*
 * Runs a user's calls for an owner window with two worker threads, one for the server lookup and
 * one for SIP. Dial, answer, hang-up and chat text are queued to the SIP thread; its results
 * return as window messages that the owner must pass to ProcessMessage. That moves the state,
 * reaps an ended thread, and then starts a new session or closes the owner. Both threads work with
 * the same lookup result, which has to outlive them. User data is handed over when a thread is
 * started, so it must be set before that.
 */
#include <Brisca.h>

#include "engine/lookup/LookupResult.h"
#include "engine/lookup/LookupSession.h"
#include "engine/sip/SIPSession.h"
#include "engine/sip/SessionEnvironment.h"
#include "platform/Thread.h"
#include "siptext/SIPEvents.h"

CBriscaFSM::CBriscaFSM(HWND owner) : m_ownerWindow(owner) {
    // Created first, because the lookup session keeps working with this pointer.
    m_lookupResult = new CLookupResult();
    m_lookup = new CLookupSession(m_lookupResult);
}

CBriscaFSM::~CBriscaFSM() {
    // The SIP thread reads the lookup result (the relay server) until it
    // ends, so it goes first. Normal shutdown has stopped it already; wait
    // for one left running, and leave it what it uses if it will not end.
    bool sessionEnded = true;
    if (m_session) {
        m_session->RequestStop();
        // Zero means the thread has ended within the 5 seconds. Otherwise the object stays
        // allocated, since the running thread still uses it.
        if (m_session->Stop(5000) == 0) {
            delete m_session;
        } else {
            sessionEnded = false;
        }
        m_session = nullptr;
    }
    if (m_lookup) {
        // Stop(0) only asks whether the thread has ended. Fifty rounds of 100 ms wait up to 5
        // seconds, and the question is repeated below because the loop may also have run out.
        for (int i = 0; i < 50 && m_lookup->Stop(0) != 0; ++i) Sleep(100);
        if (m_lookup->Stop(0) == 0) {
            delete m_lookup;
            if (sessionEnded) delete m_lookupResult;
        }
        // A lookup thread that never ended keeps its object and result.
    } else if (sessionEnded) {
        // The lookup is gone only after an exit handled in ProcessMessage, which cleared both
        // pointers, so this delete then meets a null and does nothing.
        delete m_lookupResult;
    }
}

void CBriscaFSM::SetUID(std::string uid) { m_uid = std::move(uid); }

void CBriscaFSM::SetPWD(std::string pwd) { m_pwd = std::move(pwd); }

void CBriscaFSM::SetUserData(std::string userId, std::string localIp, std::string nickname,
                             int sipPort, int voicePort, std::string sipProxy) {
    m_userId = std::move(userId);
    m_localIp = std::move(localIp);
    m_nickname = std::move(nickname);
    m_sipPort = sipPort;
    m_voicePort = voicePort;
    m_sipProxySetting = std::move(sipProxy);
}

int CBriscaFSM::StartLookupSvrSession() {
    // Either one is enough; only a user with neither is refused.
    if (m_uid.empty() && m_pwd.empty()) return -1;
    if (!m_lookup) return -1;
    m_lookup->SetUser(m_uid);
    m_lookup->SetPassword(m_pwd);
    m_lookup->Start(THREAD_PRIORITY_NORMAL);
    m_lookupStarted = true;
    return 0;
}

// Returns -1 while the thread runs and 0 once it has ended, but also 0 if it was never started.
// The proxy is copied only after the end, when the thread no longer writes the result.
int CBriscaFSM::IsDoneLookupSvrSession() {
    if (!m_lookup || !m_lookupStarted) return 0;
    if (m_lookup->Stop(0) != 0) return -1;
    m_sipProxy = m_lookupResult->sipProxy;
    return 0;
}

std::string CBriscaFSM::GetSIPProxy() { return m_sipProxy; }

int CBriscaFSM::StartSIPSession() {
    // One session at a time: an ended one must first be removed by DeleteSipSession.
    if (m_session) return -1;
    CSessionEnvironment& env = SessionEnvironment();
    m_session = new CSIPSession(m_ownerWindow, m_lookupResult, *env.nat, env.media);
    CSessionUser user;
    user.userId = m_userId;
    user.nickname = m_nickname;
    user.localIp = m_localIp;
    user.voicePort = m_voicePort;
    user.sipPort = m_sipPort;
    m_session->SetUser(user);
    m_session->Start(THREAD_PRIORITY_NORMAL);
    m_state = Idle;
    m_sessionStarted = 1;
    return 0;
}

// Only asks the thread to end. The object stays until the stopped message arrives, and the cleared
// flag keeps Dial from using it in the meantime.
int CBriscaFSM::StopSIPSession() {
    if (m_session) m_session->RequestStop();
    m_sessionStarted = 0;
    return 0;
}

void CBriscaFSM::DeleteSipSession() {
    if (m_session) {
        // The thread has posted its last message; this only reaps it.
        m_session->Stop(5000);
        delete m_session;
        m_session = nullptr;
    }
    m_state = Idle;
}

int CBriscaFSM::QueueRequest(const char* name, const char* text) {
    if (!m_session) return -1;
    CRequestQueue& q = m_session->Requests();
    CUserEvent* r = q.Take();
    if (!r) return -1;
    CopyField(r->name, name);
    if (text) r->text = text;
    return q.Queue(r);
}

int CBriscaFSM::Dial(std::string displayName, std::string calleeUser, std::string ownUser,
                     std::string calleeHost, int calleePort, std::string outboundProxy,
                     int callType, std::string calleeDomain, std::string ownDomain) {
    // Three results: 0 when the state does not allow a call, -1 when no request could be queued, 1
    // when it is on its way.
    if (m_state != Idle || m_sessionStarted != 1 || !m_session) return 0;
    CRequestQueue& q = m_session->Requests();
    CUserEvent* r = q.Take();
    if (!r) return -1;
    CopyField(r->name, requestword::kInvite);
    CopyField(r->displayName, displayName);
    CopyField(r->calleeUser, calleeUser);
    CopyField(r->ownUser, ownUser);
    CopyField(r->calleeHost, calleeHost);
    r->calleePort = calleePort;
    r->outboundProxy = outboundProxy;
    r->callType = callType;
    r->calleeDomain = calleeDomain;
    r->ownDomain = ownDomain;
    if (q.Queue(r) != 0) return -1;
    // Set only after the request is queued, so a failed attempt leaves the state Idle and Dial can
    // be tried again.
    m_state = CallPending;
    return 1;
}

// Returns 0 both when the answer was queued and when no call was pending.
int CBriscaFSM::AnswerSIPInvite() {
    if (m_state != CallPending) return 0;
    return QueueRequest(requestword::kAnswer) == 0 ? 0 : -1;
}

int CBriscaFSM::HangUp() {
    if (m_state == Exiting) return -1;
    return QueueRequest(requestword::kDisconnect) == 0 ? 0 : -1;
}

void CBriscaFSM::SendInstantMessage(const char* text) {
    QueueRequest(requestword::kMessage, text ? text : "");
}

std::string CBriscaFSM::GetChatMessage() {
    return m_session ? m_session->Machine().ChatMessage() : std::string();
}

std::string CBriscaFSM::GetRID() {
    return m_session ? m_session->Machine().RemoteUser() : std::string();
}

std::string CBriscaFSM::GetRNickName() {
    return m_session ? m_session->Machine().RemoteDisplay() : std::string();
}

std::string CBriscaFSM::GetRIP() { return m_session ? "127.0.0.1" : ""; }

void CBriscaFSM::GetRate(double* kbps) {
    if (m_session && kbps) m_session->Machine().GetRate(kbps);
}

void CBriscaFSM::SetWaveDuplex() {
    if (m_session) m_session->Machine().SetMediaMode(0);
}

void CBriscaFSM::SetWaveOutOnly() {
    if (m_session) m_session->Machine().SetMediaMode(1);
}

// With a call in progress the session is not stopped here. When exiting, the hang-up leads to the
// call-ended message, which stops the thread, and the stopped message then closes the owner.
int CBriscaFSM::EndSession(int finalState) {
    if (m_state == Exiting) return -1;
    const bool sessionLeft = m_session != nullptr;
    if (m_state != Idle) {
        // Must come before the new state is set, because HangUp refuses once the state is Exiting.
        HangUp();
    } else {
        StopSIPSession();
    }
    m_state = finalState;
    // Without a session (its socket failed, or none was started) no 3154
    // will come to close the owner: everything has ended already.
    if (!sessionLeft && finalState == Exiting) PostMessage(m_ownerWindow, WM_CLOSE, 0, 0);
    return 0;
}

int CBriscaFSM::ToviraOnExit() { return EndSession(Exiting); }

int CBriscaFSM::ToviraOnLogout() { return EndSession(LoggedOut); }

// These calls are accepted and have no effect. The voice port in use is the one given to
// SetUserData.
int CBriscaFSM::SetNetwork(int) { return 0; }
int CBriscaFSM::SetVoicePort(int) { return 0; }
void CBriscaFSM::SetRTPPort(int) {}
void CBriscaFSM::SetWaveInDevice(unsigned) {}
void CBriscaFSM::SetWaveOutDevice(unsigned) {}
void CBriscaFSM::SetWaveInOnly() {}
void CBriscaFSM::EnableIncomingSip() {}
void CBriscaFSM::DisableIncomingSip() {}

void CBriscaFSM::ProcessMessage(int code) {
    // Exiting is final: the call messages below still stop the session but must not overwrite the
    // state, or the stopped message would start a new session instead of closing the owner.
    const bool exiting = m_state == Exiting;
    switch (static_cast<unsigned>(code)) {
        case WM_SIP_CALL_CONNECTED:
            if (!exiting) m_state = Connected;
            break;
        case WM_SIP_CALL_TIMEOUT:
            StopSIPSession();
            if (!exiting) m_state = TimedOut;
            break;
        case WM_SIP_CALL_ENDED:
            StopSIPSession();
            if (!exiting) m_state = Ended;
            break;
        case WM_SIP_THREAD_STOPPED: {
            // DeleteSipSession sets the state to Idle, so the old one is kept here to decide what
            // follows.
            const int state = m_state;
            DeleteSipSession();
            m_state = state;
            if (state == LoggedOut) break;
            if (state == Exiting) {
                // The lookup is deleted only if its thread has ended. Otherwise both pointers stay
                // set and the destructor tries again.
                if (m_lookup && m_lookup->Stop(5000) == 0) {
                    delete m_lookup;
                    m_lookup = nullptr;
                    delete m_lookupResult;
                    m_lookupResult = nullptr;
                }
                PostMessage(m_ownerWindow, WM_CLOSE, 0, 0);
                break;
            }
            // After an ordinary call the old thread is used up, so a new session is started to
            // make the next call possible.
            StartSIPSession();
            m_state = Idle;
            break;
        }
        case WM_SIP_THREAD_FAILED: {
            const int state = m_state;
            DeleteSipSession();
            m_state = state;
            // No new session is started here, as a lasting fault such as an occupied port would
            // fail again and again. The owner is told and can decide.
            PostMessage(m_ownerWindow, exiting ? WM_CLOSE : WM_SIP_SESSION_FAILED, 0, 0);
            break;
        }
        case WM_SIP_INCOMING_CALL:
            if (!exiting) m_state = CallPending;
            break;
        default:
            break;
    }
}
