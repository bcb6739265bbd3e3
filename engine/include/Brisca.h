#pragma once
// The exported interface of the Brisca library: the call engine. One
// CBriscaFSM places, answers and ends calls between two users' computers;
// its SIP thread reports to the owner window with the WM_SIP_* messages,
// and the owner answers each with ProcessMessage(code).
//
// Conventions: 0 is success and -1 failure unless stated; nothing throws
// out of the library.
#include <cstdint>
#include <string>

#include "platform/Export.h"
#include "platform/MessageTarget.h"

#define BRISCA_API TOVIRA_EXPORT

// Window messages of the call engine (WM_USER + 2100, 2110, ... 2200).
constexpr unsigned WM_SIP_CALL_CONNECTED = WM_USER + 2100;  // 3124
constexpr unsigned WM_SIP_CALL_TIMEOUT = WM_USER + 2110;    // 3134
constexpr unsigned WM_SIP_CALL_ENDED = WM_USER + 2120;      // 3144, lParam: status, NAT reason or 0
constexpr unsigned WM_SIP_THREAD_STOPPED = WM_USER + 2130;  // 3154
constexpr unsigned WM_SIP_THREAD_FAILED = WM_USER + 2140;   // 3164
constexpr unsigned WM_SIP_INCOMING_CALL = WM_USER + 2150;   // 3174
constexpr unsigned WM_SIP_CALLING = WM_USER + 2160;         // 3184
constexpr unsigned WM_SIP_CHAT_MESSAGE = WM_USER + 2170;    // 3194
constexpr unsigned WM_SIP_SESSION_FAILED = WM_USER + 2180;  // 3204
constexpr unsigned WM_SIP_SESSION_READY = WM_USER + 2190;   // 3214
constexpr unsigned WM_SIP_NAT_LOGIN_FAILED = WM_USER + 2200;  // 3224

class CSIPSession;
class CLookupSession;
struct CLookupResult;
class CUserData;

class BRISCA_API CBriscaFSM {
public:
    // Facade states.
    enum { Idle = 0, CallPending = 1, Connected = 2, Ended = 3, TimedOut = 4, Exiting = 5, LoggedOut = 6 };

    explicit CBriscaFSM(HWND owner);
    virtual ~CBriscaFSM();
    CBriscaFSM(const CBriscaFSM&) = delete;
    CBriscaFSM& operator=(const CBriscaFSM&) = delete;

    void SetUID(std::string uid);
    void SetPWD(std::string pwd);
    void SetUserData(std::string userId, std::string localIp, std::string nickname, int sipPort, int voicePort,
                     std::string sipProxy);
    int StartLookupSvrSession();
    int IsDoneLookupSvrSession();
    std::string GetSIPProxy();

    int StartSIPSession();
    int StopSIPSession();
    void DeleteSipSession();

    // 1 accepted (CallPending), 0 refused (not Idle or no session), -1 when
    // no request record is free.
    int Dial(std::string displayName, std::string calleeUser, std::string ownUser, std::string calleeHost,
             int calleePort, std::string outboundProxy, int callType, std::string calleeDomain,
             std::string ownDomain);
    int AnswerSIPInvite();
    int HangUp();
    void SendInstantMessage(const char* text);
    std::string GetChatMessage();
    std::string GetRID();
    std::string GetRNickName();
    std::string GetRIP();
    void GetRate(double* kbps);
    void SetWaveDuplex();
    void SetWaveOutOnly();

    int ToviraOnExit();
    int ToviraOnLogout();

    // Kept for the front-end; they have no effect.
    int SetNetwork(int);
    int SetVoicePort(int);
    void SetRTPPort(int);
    void SetWaveInDevice(unsigned);
    void SetWaveOutDevice(unsigned);
    void SetWaveInOnly();
    void EnableIncomingSip();
    void DisableIncomingSip();

    void ProcessMessage(int code);

    int GetState() const { return m_state; }

private:
    int QueueRequest(const char* name, const char* text = nullptr);
    int EndSession(int finalState);

    std::string m_sipProxy;
    CLookupResult* m_lookupResult = nullptr;
    int m_voicePort = 0;
    int m_sipPort = -1;
    std::string m_nickname;
    std::string m_localIp;
    std::string m_userId;
    std::string m_sipProxySetting;
    HWND m_ownerWindow = nullptr;
    CSIPSession* m_session = nullptr;
    int m_sessionStarted = 0;
    int m_state = Idle;
    CLookupSession* m_lookup = nullptr;
    std::string m_uid;
    std::string m_pwd;
    bool m_lookupStarted = false;
};

// The call engine's NAT relay object: the own NAT type and public SIP
// address for the lobby, a buddy's before a buddy call. The lobby exchange
// itself is not built yet: until it is, nothing is sent and every query
// reports failure (see each operation).
class BRISCA_API CNATBuddy {
public:
    CNATBuddy();
    virtual ~CNATBuddy();

    void SetMyUserData(CUserData* user);
    void SetBuddyUID(std::string uid);
    void SetCurrentServerURL(char* url);
    // Records the values; returns 0 (nothing reached the lobby yet).
    int LoginMyNATInformation(std::string natCode, std::string exa, int exp);
    // Returns 0: no buddy information is available yet.
    int GetBuddyNATInformation(std::string& natCode, std::string& exa, int& exp);

    const std::string& BuddyUID() const { return m_buddyUid; }
    const std::string& MyNATCode() const { return m_natCode; }
    const std::string& MyEXA() const { return m_exa; }
    int MyEXP() const { return m_exp; }

private:
    CUserData* m_user = nullptr;
    std::string m_buddyUid;
    char* m_serverUrl = nullptr;
    std::string m_natCode;
    std::string m_exa;
    int m_exp = 0;
};

extern BRISCA_API CNATBuddy m_natbuddy;
