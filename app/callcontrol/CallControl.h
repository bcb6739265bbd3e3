#pragma once
#include <cstdint>
#include <string>

#include "app/callcontrol/CallEvent.h"
#include "platform/MessageTarget.h"
#include "platform/Tick.h"

class CVoxa;
class CLobby;
class CUserData;
class CNATBuddy;

// The main window's call control without the window: it places and answers
// calls through the call front-end, answers every engine message, keeps the
// lobby presence (online, busy in a call) and the keep-alive going, and
// tells a listener what happened. The console phone and the main window
// both drive it; everything runs on their one user-interface thread.
//
// The owner window receives the engine's and the lobby's messages and hands
// each to HandleMessage; Tick runs the timers (the keep-alive every 120 s,
// the wait for the lookup every 100 ms) and is called at least every 100 ms.
class CCallControl {
public:
    static constexpr uint32_t kKeepAliveMs = 120000;  // timer 7
    static constexpr uint32_t kLookupPollMs = 100;    // timer 8

    // What PlaceCall did.
    enum class Placed {
        Dialling,
        NotSignedIn,
        CallActive,  // a call is ringing, dialling or connected
        EmptyTarget,
        NotABuddy,       // "T#" with a number not in the buddy list
        BuddyNotOnline,  // in the list, but not online
        NoProxy,         // a telephone number, but no SIP proxy is known
    };

    CCallControl(CVoxa& voxa, CLobby& lobby, CUserData& user, CNATBuddy& natBuddy, HWND owner,
                 CCallListener& listener, const CTickSource& clock = SystemTickSource());
    CCallControl(const CCallControl&) = delete;
    CCallControl& operator=(const CCallControl&) = delete;

    // After the sign-in: hands the record and the account to the front-end
    // and the relay client, creates the engine on these ports, starts the
    // keep-alive and waits for the lookup (then the SIP session starts).
    void Start(int sipPort, int voicePort);
    // Answers one message the owner window received (engine, lobby).
    void HandleMessage(unsigned message, uintptr_t wParam, intptr_t lParam);
    void Tick();
    // Milliseconds until Tick next has something to do (0: now);
    // UINT32_MAX when no timer runs. A loop may sleep that long.
    uint32_t NextDueInMs() const;

    Placed PlaceCall(const std::string& target);
    // The same through the SIP proxy the lookup named (call type 2).
    Placed PlaceProxyCall(const std::string& target);
    // False when no call is ringing.
    bool Answer();
    // False when no call is active.
    bool HangUp();
    // False until the engine has the call connected (a callee's answer
    // takes effect when the caller's ACK arrives).
    bool SendChat(const std::string& text);
    // Toggles the microphone of the connected call; false when none is.
    bool ToggleMute();
    bool IsMuted() const { return m_micMuted; }
    // Online, busy or away for the lobby.
    void SetPresence(int status);
    // A telephone call is about to run beside the engine (the dial pad):
    // incoming calls are refused meanwhile and the user shows busy.
    void BeginPhoneCall();
    void EndPhoneCall();

    // Ends any call and the engine; Closed follows when it has ended.
    void Exit();
    // After Closed: saves the record, signs out, writes the ports.
    void Shutdown();

    bool IsIncoming() const { return m_incoming; }
    bool IsOutgoing() const { return m_outgoing; }
    bool InCall() const { return m_inCall; }
    bool IsActive() const { return m_incoming || m_outgoing || m_inCall; }
    bool SessionReady() const { return m_sessionReady; }
    const std::string& PeerNickname() const { return m_peerNickname; }
    const std::string& PeerNumber() const { return m_peerNumber; }

    // The words for a call's end: lParam of the engine's "call ended".
    static std::string EndReason(long lParam);

private:
    Placed DialTarget(const std::string& target, const std::string& display,
                      const std::string& number);
    void IncomingCall();
    void EnterCallState();
    void ResetCallState();
    void KeepAlive();
    void SignOut(const std::string& why);
    void Emit(CCallEvent::Kind kind, const std::string& text = "", long code = 0);

    CVoxa& m_voxa;
    CLobby& m_lobby;
    CUserData& m_user;
    CNATBuddy& m_natBuddy;
    HWND m_owner;
    CCallListener& m_listener;
    const CTickSource& m_clock;

    int m_sipPort = 0;
    int m_voicePort = 6701;
    int m_filePort = 600;
    int m_network = 2;
    bool m_incoming = false;
    bool m_outgoing = false;
    bool m_inCall = false;
    bool m_mediaUp = false;  // the engine reported the call connected
    bool m_micMuted = false;
    bool m_proxyCall = false;
    bool m_sessionReady = false;
    bool m_keepAliveOn = false;
    bool m_lookupWaitOn = false;
    bool m_exiting = false;
    uint32_t m_lastKeepAlive = 0;
    uint32_t m_lastLookupPoll = 0;
    std::string m_peerNickname;
    std::string m_peerNumber;
};
