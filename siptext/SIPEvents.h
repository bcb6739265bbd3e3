#pragma once
// States and events of the per-call SIP state machine. Timer events carry
// their own value as the timer key.

enum SIPState {
    SIP_STATE_IDLE = 0,
    SIP_STATE_CONN_ICT = 1,
    SIP_STATE_CONN_IST = 2,
    SIP_STATE_DIALOG = 3,
    SIP_STATE_DIALOG_NICT = 4,
    SIP_STATE_DIALOG_NIST = 5,
    SIP_STATE_TERMINATE = 6,
    SIP_STATE_ERROR = 7,
};

enum SIPEvent {
    TIMEOUT_A = 0,
    TIMEOUT_B = 1,
    TIMEOUT_D = 2,
    TIMEOUT_E = 3,
    TIMEOUT_F = 4,
    TIMEOUT_K = 5,
    TIMEOUT_G = 6,
    TIMEOUT_H = 7,
    TIMEOUT_I = 8,
    TIMEOUT_J = 9,
    RCV_REQINVITE = 10,
    RCV_REQACK = 11,
    RCV_REQCANCEL = 12,
    RCV_REQBYE = 13,
    RCV_REQOPTIONS = 14,
    RCV_REQREGISTER = 15,
    RCV_REQUEST = 16,
    RCV_STATUS_1XX = 17,
    RCV_STATUS_2XX = 18,
    RCV_STATUS_3456XX = 19,
    SND_REQINVITE = 20,
    SND_REQACK = 21,
    SND_REQCANCEL = 22,
    SND_REQBYE = 23,
    SND_REQOPTIONS = 24,
    SND_REQREGISTER = 25,
    SND_REQUEST = 26,
    SND_STATUS_1XX = 27,
    SND_STATUS_2XX = 28,
    SND_STATUS_3456XX = 29,
    KILL_TRANSACTION = 30,
    SND_DISCONNECT = 31,
    USER_REQUEST_SENDDTMFSTRING = 32,
    USER_REQUEST_SENDDTMFDIGIT = 33,
    SIP_UNKNOWN_EVENT = 34,
    SIP_NO_EVENT = 35,
    // Not a numbered event: chat text is handled beside the tables.
    SIP_CHAT_EVENT = 100,
};

// "Unknown State" / "Unknown Event" for values outside the tables.
const char* SIPStateName(int state);
const char* SIPEventName(int event);

// The request words the facade queues for the SIP thread (the name field of
// a queued request); UserRequestEvent reads them back.
namespace requestword {
inline constexpr char kInvite[] = "INVITE";
inline constexpr char kAck[] = "ACK";
inline constexpr char kCancel[] = "CANCEL";
inline constexpr char kBye[] = "BYE";
inline constexpr char kOptions[] = "OPTIONS";
inline constexpr char kRegister[] = "REGISTER";
// Answering: a status line's start, "SIP/2.0 " and the class digit.
inline constexpr char kAnswer[] = "SIP/2.0 2";
inline constexpr char kDisconnect[] = "DISCONNECT";
inline constexpr char kMessage[] = "MESSAGE";
inline constexpr char kSendDTMFString[] = "SendDTMFString";
inline constexpr char kSendDTMFDigit[] = "SendDTMFDigit";
}  // namespace requestword

// A user request word to its event (matched by prefix, case-sensitive).
int UserRequestEvent(const char* name);
// A received text to its event by its first characters (case-sensitive).
int ReceivedEvent(const char* text);
