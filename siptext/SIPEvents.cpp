/*
 * Turns queued request words and received SIP text into the event numbers of the call state
 * machine, and turns state and event numbers back into printable names. Both classifiers compare
 * fixed prefixes one after another, share the same status-class test and yield the unknown event
 * when nothing fits. The only data is two constant name tables, so calls may come in any order.
 */
#include "siptext/SIPEvents.h"

#include <cstring>

namespace {
// Indexed by the SIPState value itself, so the entries must stay in the enum's order.
const char* const kStateNames[] = {
    "SIP_STATE_IDLE",        "SIP_STATE_CONN_ICT",    "SIP_STATE_CONN_IST",  "SIP_STATE_DIALOG",
    "SIP_STATE_DIALOG_NICT", "SIP_STATE_DIALOG_NIST", "SIP_STATE_TERMINATE", "SIP_STATE_ERROR",
};
// Indexed by the SIPEvent value: entry 10, for example, is RCV_REQINVITE. A new numbered event
// needs its name at the matching position.
const char* const kEventNames[] = {
    "TIMEOUT_A",
    "TIMEOUT_B",
    "TIMEOUT_D",
    "TIMEOUT_E",
    "TIMEOUT_F",
    "TIMEOUT_K",
    "TIMEOUT_G",
    "TIMEOUT_H",
    "TIMEOUT_I",
    "TIMEOUT_J",
    "RCV_REQINVITE",
    "RCV_REQACK",
    "RCV_REQCANCEL",
    "RCV_REQBYE",
    "RCV_REQOPTIONS",
    "RCV_REQREGISTER",
    "RCV_REQUEST",
    "RCV_STATUS_1XX",
    "RCV_STATUS_2XX",
    "RCV_STATUS_3456XX",
    "SND_REQINVITE",
    "SND_REQACK",
    "SND_REQCANCEL",
    "SND_REQBYE",
    "SND_REQOPTIONS",
    "SND_REQREGISTER",
    "SND_REQUEST",
    "SND_STATUS_1XX",
    "SND_STATUS_2XX",
    "SND_STATUS_3456XX",
    "KILL_TRANSACTION",
    "SND_DISCONNECT",
    "USER_REQUEST_SENDDTMFSTRING",
    "USER_REQUEST_SENDDTMFDIGIT",
    "SIP_UNKNOWN_EVENT",
    "SIP_NO_EVENT",
};

bool Starts(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The prefix is 8 characters long, so text[8] is the first digit of the status code: "SIP/2.0 180"
// gives '1'. Text that ends right after the prefix has its NUL there, which lies below the digits
// and fails the range.
bool IsStatusClass(const char* text, char low, char high) {
    return Starts(text, "SIP/2.0 ") && text[8] >= low && text[8] <= high;
}
}  // namespace

const char* SIPStateName(int state) {
    if (state < 0 || state >= static_cast<int>(sizeof kStateNames / sizeof *kStateNames))
        return "Unknown State";
    return kStateNames[state];
}

const char* SIPEventName(int event) {
    // SIP_CHAT_EVENT is 100, beyond the table, and so prints as unknown.
    if (event < 0 || event >= static_cast<int>(sizeof kEventNames / sizeof *kEventNames))
        return "Unknown Event";
    return kEventNames[event];
}

int UserRequestEvent(const char* name) {
    if (Starts(name, requestword::kInvite)) return SND_REQINVITE;
    if (Starts(name, requestword::kAck)) return SND_REQACK;
    if (Starts(name, requestword::kCancel)) return SND_REQCANCEL;
    if (Starts(name, requestword::kBye)) return SND_REQBYE;
    if (Starts(name, requestword::kOptions)) return SND_REQOPTIONS;
    if (Starts(name, requestword::kRegister)) return SND_REQREGISTER;
    if (IsStatusClass(name, '1', '1')) return SND_STATUS_1XX;
    // An answer is queued as kAnswer, the start of a status line with class digit 2, and is
    // recognised here.
    if (IsStatusClass(name, '2', '2')) return SND_STATUS_2XX;
    if (IsStatusClass(name, '3', '6')) return SND_STATUS_3456XX;
    if (Starts(name, requestword::kDisconnect)) return SND_DISCONNECT;
    if (Starts(name, requestword::kMessage)) return SIP_CHAT_EVENT;
    if (Starts(name, requestword::kSendDTMFString)) return USER_REQUEST_SENDDTMFSTRING;
    if (Starts(name, requestword::kSendDTMFDigit)) return USER_REQUEST_SENDDTMFDIGIT;
    return SIP_UNKNOWN_EVENT;
}

int ReceivedEvent(const char* text) {
    if (Starts(text, "INVITE")) return RCV_REQINVITE;
    if (Starts(text, "ACK")) return RCV_REQACK;
    if (Starts(text, "CANCEL")) return RCV_REQCANCEL;
    if (Starts(text, "BYE")) return RCV_REQBYE;
    if (Starts(text, "OPTIONS")) return RCV_REQOPTIONS;
    if (Starts(text, "REGISTER")) return RCV_REQREGISTER;
    if (IsStatusClass(text, '1', '1')) return RCV_STATUS_1XX;
    if (IsStatusClass(text, '2', '2')) return RCV_STATUS_2XX;
    if (IsStatusClass(text, '3', '6')) return RCV_STATUS_3456XX;
    if (Starts(text, "MESSAGE")) return SIP_CHAT_EVENT;
    return SIP_UNKNOWN_EVENT;
}
