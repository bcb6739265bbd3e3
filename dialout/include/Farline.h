#pragma once
// The exported interface of the Farline library: calls to ordinary
// telephones through the service's dial-out gateway. One CDialPadFSM runs
// one telephone call for the dial pad: it fetches the user's gateway PIN
// (CPINSession), looks up the gateway, calls it over SIP on a thread of its
// own with the PIN as caller, and sends the number and later keys as
// RFC 2833 tones. Its SIP thread posts SIP_CONN_* and SIP_EXIT_* to the
// owner window, which hands each on unchanged to ProcessDialPadMessage;
// DPFSM_MSG_TERMINATED says the call is over.
//
// Conventions: 0 is success and -1 failure unless stated; every operation
// runs on the owner window's thread; nothing throws out of the library.
#include <string>

#include "platform/Export.h"
#include "platform/MessageTarget.h"

#define FARLINE_API TOVIRA_EXPORT

// Messages of the dial-out SIP thread (wParam 0, lParam 0).
constexpr unsigned SIP_CONN_SUCCESS = 1234;    // the gateway answered 200 OK; ACK sent, voice runs
constexpr unsigned SIP_CONN_FAILED = 1235;     // an error answer, or none within 32 s
constexpr unsigned SIP_CONN_CLOSED = 1236;     // BYE either way, or the socket failed
constexpr unsigned SIP_EXIT_NOERROR = 1237;    // the thread ended on request
constexpr unsigned SIP_EXIT_WITHERROR = 1238;  // the thread ended on an error
// Posted by CDialPadFSM: the telephone call is over; the owner may delete it.
constexpr unsigned DPFSM_MSG_TERMINATED = 1244;

// Inputs of ProcessDialPadMessage besides the thread's messages.
constexpr unsigned DPFSM_INPUT_DIALSTRING = 1;  // lParam: const char* digits (the number)
constexpr unsigned DPFSM_INPUT_DIALDIGIT = 2;   // lParam: const char* (its first key)

enum dialpad_state_t {
    DPFSM_STATE_IDLE = 0,        // no SIP session yet
    DPFSM_STATE_CONNECTING = 1,  // INVITE queued, waiting for the gateway
    DPFSM_STATE_DIALSTRING = 2,  // the gateway answered; waiting for the number
    DPFSM_STATE_DIALOG = 3,      // number sent; keys go one by one
    DPFSM_STATE_TERMINATE = 4,   // over (the owner was told)
    DPFSM_STATE_ERROR = 5,       // the gateway call failed; the thread is stopping
};

class CPINSession;
class CDialOutSession;

class FARLINE_API CDialPadFSM {
public:
    explicit CDialPadFSM(HWND owner);
    virtual ~CDialPadFSM();
    CDialPadFSM(const CDialPadFSM&) = delete;
    CDialPadFSM& operator=(const CDialPadFSM&) = delete;

    void SetUID(std::string uid);
    void SetPWD(std::string pwd);

    // Starts the PIN thread: -1 (its object made, not started) when T-number
    // and password are both empty, else 0.
    int StartGetPINSession();
    // 0 once the PIN thread has ended (or never ran), -1 while it runs.
    int IsDoneGetPINSession();
    // Looks up the gateway (blocking HTTP), keeps the PIN key, starts the
    // SIP thread and queues the INVITE: 0, or -1 without a PIN, without a
    // lookup answer, when started already or when no request is free.
    int StartSIPSession();
    // Hangs up: a BYE when connected, a stop while connecting, and at once
    // DPFSM_MSG_TERMINATED when nothing runs. Always 0.
    int StopSIPSession();
    // One input (DPFSM_INPUT_*, or a message of the SIP thread): 0 taken,
    // -1 not accepted in this state (nothing changes).
    int ProcessDialPadMessage(unsigned type, uintptr_t wParam, intptr_t lParam);
    dialpad_state_t QueryState();
    // Queue keys as tones (at most 63, or the first one): 1, or -1 without
    // a session or a free request.
    int SendDialString(char* digits);
    int SendDialDigit(char* key);
    // While connected: nonzero sends no packet at all.
    void SetMute(int mute);

private:
    int QueueTones(const char* name, const std::string& keys);

    HWND m_owner;
    CDialOutSession* m_session = nullptr;
    int m_started = 0;
    dialpad_state_t m_state = DPFSM_STATE_IDLE;
    CPINSession* m_pinSession = nullptr;
    std::string m_uid;
    std::string m_pwd;
    std::string m_lookupUrl;
};

// A small synchronous HTTP client: a GET into a buffer and the tag reader.
class FARLINE_API CToviraAPI {
public:
    CToviraAPI();
    virtual ~CToviraAPI();
    CToviraAPI(const CToviraAPI&) = delete;
    CToviraAPI& operator=(const CToviraAPI&) = delete;

    // GET url into buffer (at most size-1 bytes and a NUL): 0, or -1 on any
    // failure (no answer, an error status, an empty body, a bad buffer).
    // Blocks the caller for the fetch.
    int SyncGet(std::string url, char* buffer, int size);
    // The text between the first "<tag>" and the next "</tag>"; "" when
    // either is missing.
    std::string GetTagValue(char* reply, char* tag);
};
