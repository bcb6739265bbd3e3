#pragma once
#include <string>

// One line typed at the console phone (or read from its script), read into
// a command with its argument, or refused with the reason.
struct CConsoleCommand {
    enum Kind {
        None,  // an empty line or a comment ("#")
        Invalid,
        Call,       // argument: the target
        ProxyCall,  // argument: the target, through the SIP proxy
        Answer,
        Hangup,
        Chat,  // argument: the text
        Mute,
        Dial,  // argument: the telephone number
        Key,   // argument: one key
        Buddies,
        Status,  // argument: "on", "busy" or "away"
        Voicemail,
        Wait,   // argument: the event; seconds: the limit
        Sleep,  // seconds
        Help,
        Quit,
    };

    Kind kind = None;
    std::string argument;
    double seconds = 0;
    std::string error;  // Invalid: what is wrong, for the user

    // Lines longer than this are refused whole.
    static constexpr size_t kMaxLine = 2000;
    static constexpr double kDefaultWaitSeconds = 30;

    static CConsoleCommand Parse(const std::string& line);
    // The events "wait" knows.
    static bool IsWaitEvent(const std::string& name);
    // The command summary printed by "help" and --help.
    static const char* Summary();
};
