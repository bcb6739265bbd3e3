#pragma once
// The exported interface of the Brisca library: the call engine. One
// CBriscaFSM places, answers and ends calls between two users' computers;
// its SIP thread reports to the owner window with the WM_SIP_* messages,
// and the owner answers each with ProcessMessage(code).
//
// Conventions: 0 is success and -1 failure unless stated; nothing throws
// out of the library. Every CBriscaFSM call belongs to the thread of the
// owner window (the program's main thread) and none waits on the network:
// requests go to the SIP thread through its request queue (16 records)
// and its answers come back as the messages below, delivered on the owner's
// thread in posting order; the owner hands each to ProcessMessage before
// acting on it. A SIP thread waits for gUlmo's NAT type before it opens its
// socket, so gUlmo is started first.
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

    // owner receives every WM_SIP_* message and WM_CLOSE; it must outlive
    // the object. Makes the lookup session, starts no thread.
    explicit CBriscaFSM(HWND owner);
    // Asks a SIP thread left running to stop and waits up to 5 s for it,
    // then up to 5 s for the lookup thread; what a thread that will not end
    // still uses is left to it rather than freed.
    virtual ~CBriscaFSM();
    CBriscaFSM(const CBriscaFSM&) = delete;
    CBriscaFSM& operator=(const CBriscaFSM&) = delete;

    // The user and password the next lookup is made for (stored only).
    void SetUID(std::string uid);
    void SetPWD(std::string pwd);
    // The user record the next SIP session starts with: SIP user, local
    // address, display name, SIP port (negative: the profile's
    // FarlineLocalPort, else 5060), voice (RTP) port. sipProxy is stored
    // only. Takes effect at the next StartSIPSession.
    void SetUserData(std::string userId, std::string localIp, std::string nickname, int sipPort,
                     int voicePort, std::string sipProxy);
    // Starts the one-shot lookup thread: one HTTP GET "?MD=getsvr" to the
    // lookup server, whose reply gives the gateway, relay server, SIP proxy
    // and STUN servers. 0 when started; -1 when neither user nor password
    // was set. Returns at once.
    int StartLookupSvrSession();
    // Polls the lookup without waiting: 0 when it has ended (the SIP proxy
    // of its reply is then what GetSIPProxy gives) or was never started, -1
    // while it still runs.
    int IsDoneLookupSvrSession();
    // The SIP proxy the last finished lookup named ("" before one).
    std::string GetSIPProxy();

    // Starts the SIP thread of a new session with the user of SetUserData.
    // It waits for gUlmo's NAT type, opens the SIP socket (UDP or TCP, the
    // profile's FarlineTransport), tells the lobby our NAT facts (posting
    // WM_SIP_NAT_LOGIN_FAILED when it refuses) and posts
    // WM_SIP_SESSION_READY; a socket it cannot open ends the thread with
    // WM_SIP_THREAD_FAILED. Sets the state to Idle. 0 when started, -1 when a
    // session exists already. Returns at once.
    int StartSIPSession();
    // Asks the SIP thread to stop (it ends any call and posts
    // WM_SIP_THREAD_STOPPED as it ends). Returns 0 at once, with or without
    // a session; Dial refuses from then on.
    int StopSIPSession();
    // Reaps an ended SIP thread (waits up to 5 s) and frees the session;
    // the state becomes Idle. Meant for after WM_SIP_THREAD_STOPPED or
    // _FAILED, which ProcessMessage handles by calling it.
    void DeleteSipSession();

    // Places a call: queues an INVITE request for calleeUser at calleeHost
    // and calleePort (through outboundProxy when not empty). callType 1 is a
    // buddy call, whose path (direct or relayed) the NAT facts choose; 2
    // always offers our public address; others offer it only to a
    // destination outside the private ranges. 1 accepted (state CallPending; the
    // SIP thread posts WM_SIP_CALLING, then WM_SIP_CALL_CONNECTED,
    // WM_SIP_CALL_ENDED or WM_SIP_CALL_TIMEOUT), 0 refused (not Idle, or no
    // running session), -1 when no request record is free or the queue is
    // full.
    int Dial(std::string displayName, std::string calleeUser, std::string ownUser,
             std::string calleeHost, int calleePort, std::string outboundProxy, int callType,
             std::string calleeDomain, std::string ownDomain);
    // Accepts the call of WM_SIP_INCOMING_CALL (queues an ANSWER request;
    // WM_SIP_CALL_CONNECTED follows). 0 queued or, outside CallPending,
    // nothing to answer; -1 when the request could not be queued.
    int AnswerSIPInvite();
    // Ends, refuses or cancels the call (queues a DISCONNECT request; the
    // SIP thread posts WM_SIP_CALL_ENDED). 0 queued; -1 when exiting, with
    // no session, or the request could not be queued.
    int HangUp();
    // Sends text (null: empty) to the peer of the call as a SIP MESSAGE.
    // Fire and forget: a request that cannot be queued is dropped.
    void SendInstantMessage(const char* text);
    // The text of the last chat message received (announced by
    // WM_SIP_CHAT_MESSAGE); "" without a session.
    std::string GetChatMessage();
    // The peer of the current or last call: user part and display name;
    // "" without a session.
    std::string GetRID();
    std::string GetRNickName();
    // "127.0.0.1" while a session exists, else "": the peer's address is not
    // kept.
    std::string GetRIP();
    // The receive rate of the call's media in kbit/s since the media
    // started; *kbps is left untouched without a session or media.
    void GetRate(double* kbps);
    // The call's media sends and plays (duplex), or only plays; no effect
    // without a session or media. Only the running call is changed.
    void SetWaveDuplex();
    void SetWaveOutOnly();

    // Ends everything for the program's exit: hangs up a call (or stops the
    // idle session), state Exiting. WM_CLOSE is posted to the owner once the
    // SIP thread has ended (through ProcessMessage), at once when there is
    // no session. 0, or -1 when already exiting.
    int ToviraOnExit();
    // The same for a sign-out: state LoggedOut, and no new session is
    // started when the thread ends. 0, or -1 while exiting.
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

    // The owner calls it with each WM_SIP_* message code it receives, before
    // acting on it: it moves the state (Connected, TimedOut, Ended,
    // CallPending for an incoming call), stops the session after a call
    // ends or times out, and on WM_SIP_THREAD_STOPPED reaps the session and
    // starts a new one (none when logged out; posts WM_CLOSE when exiting).
    // On WM_SIP_THREAD_FAILED it reaps the session and posts
    // WM_SIP_SESSION_FAILED (WM_CLOSE when exiting). Other codes: no
    // effect. Never blocks beyond reaping an ended thread.
    void ProcessMessage(int code);

    // The facade state (Idle, CallPending, ...), as last moved by the owner's
    // thread.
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
    // address (at most 40) and port, under our T-number (its first 15
    // characters). The facts are kept (MyNATCode, MyEXA, MyEXP) whatever the
    // lobby says. 1 when the lobby took them (a reply with RES "OK", any
    // case), 0 when it did not answer or refused. Called by the SIP thread
    // as its session starts; blocks for the fetch.
    int LoginMyNATInformation(std::string natCode, std::string exa, int exp);
    // "?MD=NAT&ACT=ADRGET" for the buddy of SetBuddyUID: 1 and its NAT code,
    // public SIP address and port when the lobby answered RES "OK" (any
    // case) with at least one entry; 0 otherwise, outputs untouched.
    int GetBuddyNATInformation(std::string& natCode, std::string& exa, int& exp);

    // GETs the current URL followed by query, on the caller's thread, and
    // blocks for the fetch (nothing is fetched while no URL is set). The
    // reply ("" on any failure) goes to *out when given, else it becomes the
    // last reply. A non-empty reply has its access ID taken (GetAID) and
    // gives 1; an empty one 0.
    int SendCmd(const std::string& query, std::string* out = nullptr);
    // The same for a wide-character query (converted to UTF-8).
    int SendCmd(const std::wstring& query, std::string* out = nullptr);
    // The reply's "AID" value, when not empty, becomes the access ID (at
    // most 16 characters) and is saved for every client of the lobby; 1,
    // or 0 when the reply carried none.
    int GetAID(const std::string& reply);
    // Appends "&AID=" and the saved access ID (form-encoded) to query, and
    // keeps that ID as AID().
    void BuildAID(std::string& query);
    // Reads <USR CNT=n><USR1>..<USRn> entries of NAT, EXA and EXP; the
    // highest-numbered entry present within 1..n wins. 1 when an entry was
    // read, else 0, outputs untouched. Pure text work, no lock, no network.
    int ParseAddressData(const std::string& reply, std::string& natCode, std::string& exa,
                         int& exp);

    // Copies of the fields, each read under the lock; any thread, never
    // blocking for long. MyNATCode, MyEXA and MyEXP are the facts last given
    // to LoginMyNATInformation; AID the access ID last taken or used.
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
