#pragma once
#include <string>

// What the call control tells its front end (the console phone prints one
// line per event; a window shows it).
struct CCallEvent {
    enum Kind {
        SessionReady,    // the SIP session runs; calls can be placed and received
        NatLoginFailed,  // the lobby did not take our NAT data (a session follows)
        SessionFailed,   // the SIP socket could not be set up: text says why
        Calling,         // peer, number: an outgoing call was dialled
        Ringing,         // peer, number, text (address): an incoming call
        Connected,       // peer, number: the engine has the call up (voice flows)
        Ended,           // text: the reason in words; code: the engine's lParam
        Chat,            // peer, text
        NatFailure,      // code -1..-4, text: the NAT path of a buddy call failed
        SignedOut,       // text: why (keep-alive failed, signed in elsewhere)
        Closed,          // the engine has ended: the program may exit
        PhoneProgress,   // text: a step of a telephone call (PIN, gateway)
        PhoneConnected,  // number: the gateway answered; the number goes as tones
        PhoneEnded,      // text: why the telephone call ended
    };
    Kind kind;
    std::string peer;
    std::string number;
    std::string text;
    long code = 0;
};

class CCallListener {
public:
    virtual ~CCallListener() = default;
    virtual void OnCallEvent(const CCallEvent& event) = 0;
};
