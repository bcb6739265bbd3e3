#pragma once
// The exported interface of the Brisca library: the call engine. One
// CBriscaFSM places, answers and ends calls between two users' computers;
// its SIP thread reports to the owner window with the WM_SIP_* messages,
// and the owner answers each with ProcessMessage(code).
//
// Conventions: 0 is success and -1 failure unless stated; nothing throws
// out of the library.
#include <cstddef>
#include <cstdint>
#include <mutex>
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
    enum {
        Idle = 0,
        CallPending = 1,
        Connected = 2,
        Ended = 3,
        TimedOut = 4,
        Exiting = 5,
        LoggedOut = 6
    };

    explicit CBriscaFSM(HWND owner);
    virtual ~CBriscaFSM();
    CBriscaFSM(const CBriscaFSM&) = delete;
    CBriscaFSM& operator=(const CBriscaFSM&) = delete;

    void SetUID(std::string uid);
    void SetPWD(std::string pwd);
    void SetUserData(std::string userId, std::string localIp, std::string nickname, int sipPort,
                     int voicePort, std::string sipProxy);
    int StartLookupSvrSession();
    int IsDoneLookupSvrSession();
    std::string GetSIPProxy();

    int StartSIPSession();
    int StopSIPSession();
    void DeleteSipSession();

    // 1 accepted (CallPending), 0 refused (not Idle or no session), -1 when
    // no request record is free.
    int Dial(std::string displayName, std::string calleeUser, std::string ownUser,
             std::string calleeHost, int calleePort, std::string outboundProxy, int callType,
             std::string calleeDomain, std::string ownDomain);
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

// The call engine's NAT relay object (one instance, m_natbuddy): tells the
// lobby our NAT type and public SIP address when a SIP session starts, and
// asks it for a buddy's before a buddy call. Every query is one HTTP GET of
// the lobby URL plus a "?MD=NAT" command and the access ID; it runs on the
// calling thread and blocks while the lobby answers. The setters run on the
// main program's thread, the queries on the SIP thread; the fields are
// guarded, so either may run at any time.
class BRISCA_API CNATBuddy {
public:
    static constexpr size_t kBuddyUidMax = 15;
    static constexpr size_t kOwnUidMax = 16;
    static constexpr size_t kAidMax = 16;
    static constexpr size_t kExaMax = 40;

    CNATBuddy();
    virtual ~CNATBuddy();
    CNATBuddy(const CNATBuddy&) = delete;
    CNATBuddy& operator=(const CNATBuddy&) = delete;

    // Lends the signed-in user's record (not owned) and copies its T-number
    // (at most 16 characters) when it has one.
    void SetMyUserData(CUserData* user);
    // The own T-number (at most 16 characters), used in every query. The
    // lobby client sets it at each sign-in; the main program may too.
    void SetMyUID(std::string uid);
    // The buddy whose NAT facts the next buddy call asks for (at most 15
    // characters).
    void SetBuddyUID(std::string uid);
    // The lobby server's URL. The text is copied, so the caller may free or
    // change its own afterwards; the lobby client sets it each time its
    // current server changes (sign-in, a switch to a mirror), the main
    // program when it creates its main window.
    void SetCurrentServerURL(const char* url);
    // A buddy's global address as the lobby client's buddy list last gave
    // it (the last entry parsed stays); stored only.
    void SetGlobalAddress(std::string gip);

    // "?MD=NAT&ACT=AUT": our NAT code (first 3 characters), public SIP
    // address (at most 40) and port. 1 when the lobby took them (a reply
    // with RES "OK"), 0 when it did not answer or refused.
    int LoginMyNATInformation(std::string natCode, std::string exa, int exp);
    // "?MD=NAT&ACT=ADRGET" for the buddy of SetBuddyUID: 1 and its NAT code,
    // public SIP address and port when the lobby answered RES "OK" (any
    // case) with at least one entry; 0 otherwise, outputs untouched.
    int GetBuddyNATInformation(std::string& natCode, std::string& exa, int& exp);

    // GETs the current URL followed by query. The reply goes to *out when
    // given, else it becomes the last reply. A non-empty reply has its
    // access ID taken (GetAID) and gives 1; an empty one 0.
    int SendCmd(const std::string& query, std::string* out = nullptr);
    // The same for a wide-character query (converted to UTF-8).
    int SendCmd(const std::wstring& query, std::string* out = nullptr);
    // The reply's "AID" value, when not empty, becomes the access ID (at
    // most 16 characters) and is saved for every client of the lobby; 1,
    // or 0 when the reply carried none.
    int GetAID(const std::string& reply);
    // Appends "&AID=" and the saved access ID (form-encoded) to query.
    void BuildAID(std::string& query);
    // Reads <USR CNT=n><USR1>..<USRn> entries of NAT, EXA and EXP; the last
    // entry present wins. 1 when an entry was read, else 0, outputs untouched.
    int ParseAddressData(const std::string& reply, std::string& natCode, std::string& exa,
                         int& exp);

    std::string BuddyUID() const;
    std::string MyUID() const;
    std::string MyNATCode() const;
    std::string MyEXA() const;
    int MyEXP() const;
    std::string GlobalAddress() const;
    std::string CurrentServerURL() const;
    std::string AID() const;
    std::string LastReply() const;

private:
    mutable std::mutex m_lock;
    CUserData* m_user = nullptr;
    std::string m_buddyUid;
    std::string m_ownUid;
    std::string m_aid;
    std::string m_natCode;
    std::string m_exa;
    int m_exp = 0;
    std::string m_gip;
    std::string m_serverUrl;
    std::string m_lastReply;
};

extern BRISCA_API CNATBuddy m_natbuddy;
