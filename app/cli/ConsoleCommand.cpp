/*
 * Turns one line of text into a CConsoleCommand without acting on it. Parse trims the line, splits
 * off the first word and tries the words that take no argument, then each command that does.
 * Arguments are checked here, so the code that runs a command can rely on their form. A line that
 * fails a check comes back as Invalid with a message for the user, and blank lines and comments
 * come back as None.
 */
#include "app/cli/ConsoleCommand.h"

#include <strings.h>

#include <cstdlib>

#include "app/cli/ConsoleText.h"

namespace {
// These limits count bytes, not characters, so text in a multi-byte encoding reaches them sooner.
constexpr size_t kMaxTarget = 255;
constexpr size_t kMaxChat = 1000;
constexpr size_t kMaxNumber = 63;
constexpr double kMaxSeconds = 3600;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trimmed(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// Tab is let through, although it lies below 0x20. The loop variable is unsigned so that bytes
// from 0x80 up, as in UTF-8 text, do not turn negative and count as control characters.
bool HasControl(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    return false;
}

CConsoleCommand Refuse(const std::string& why) {
    CConsoleCommand c;
    c.kind = CConsoleCommand::Invalid;
    c.error = why;
    return c;
}

CConsoleCommand Make(CConsoleCommand::Kind kind, std::string argument = "", double seconds = 0) {
    CConsoleCommand c;
    c.kind = kind;
    c.argument = std::move(argument);
    c.seconds = seconds;
    return c;
}

// A positive number of seconds up to an hour; false otherwise.
bool ReadSeconds(const std::string& text, double* seconds) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be a number, so "5s" fails on the leftover "s". Writing !(value > 0)
    // instead of value <= 0 also refuses "nan", which strtod accepts, and "inf" fails the upper
    // limit. On failure *seconds keeps the caller's value.
    if (end == text.c_str() || *end != '\0' || !(value > 0) || value > kMaxSeconds) return false;
    *seconds = value;
    return true;
}

bool IsKey(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; }

struct Word {
    const char* name;
    CConsoleCommand::Kind kind;
};
// Words that stand alone. Parse refuses them when anything follows, and "exit" is a second
// spelling of quit.
constexpr Word kBare[] = {
    {"answer", CConsoleCommand::Answer},       {"hangup", CConsoleCommand::Hangup},
    {"mute", CConsoleCommand::Mute},           {"buddies", CConsoleCommand::Buddies},
    {"voicemail", CConsoleCommand::Voicemail}, {"help", CConsoleCommand::Help},
    {"quit", CConsoleCommand::Quit},           {"exit", CConsoleCommand::Quit},
};
}  // namespace

// Each name here must match one that CConsolePhone passes to Count; a name accepted here but not
// counted there could end only in a timeout.
bool CConsoleCommand::IsWaitEvent(const std::string& name) {
    for (const char* e : {"ready", "calling", "ringing", "connected", "ended", "chat",
                          "phone-connected", "phone-ended"})
        if (name == e) return true;
    return false;
}

CConsoleCommand CConsoleCommand::Parse(const std::string& raw) {
    // Measured before trimming, so blanks around the command count towards the limit.
    if (raw.size() > kMaxLine)
        return Refuse("line too long (at most " + std::to_string(kMaxLine) + " bytes)");
    const std::string line = Trimmed(raw);
    // The "#" test follows the trimming, so an indented comment is skipped too.
    if (line.empty() || line[0] == '#') return Make(None);
    size_t split = 0;
    while (split < line.size() && !IsBlank(line[split])) ++split;
    const std::string word = line.substr(0, split);
    // Blanks inside the argument are kept: " chat  hi  there " gives the word "chat" and the rest
    // "hi  there".
    const std::string rest = Trimmed(line.substr(split));

    for (const Word& w : kBare) {
        // Command words match in any case, and the message below uses the table's spelling:
        // "HANGUP now" is answered with "hangup takes no argument".
        if (strcasecmp(word.c_str(), w.name) != 0) continue;
        if (!rest.empty()) return Refuse(std::string(w.name) + " takes no argument");
        return Make(w.kind);
    }
    if (strcasecmp(word.c_str(), "call") == 0 || strcasecmp(word.c_str(), "proxy") == 0) {
        const Kind kind = strcasecmp(word.c_str(), "call") == 0 ? Call : ProxyCall;
        if (rest.empty()) return Refuse("usage: call T#NUMBER | +NUMBER | SIP-ADDRESS");
        if (HasControl(rest)) return Refuse("the target holds a control character");
        if (rest.size() > kMaxTarget) return Refuse("the target is too long");
        return Make(kind, rest);
    }
    if (strcasecmp(word.c_str(), "chat") == 0) {
        if (rest.empty()) return Refuse("usage: chat TEXT");
        if (HasControl(rest)) return Refuse("the text holds a control character");
        if (rest.size() > kMaxChat) return Refuse("the text is too long (at most 1000 bytes)");
        return Make(Chat, rest);
    }
    if (strcasecmp(word.c_str(), "dial") == 0) {
        if (rest.empty()) return Refuse("usage: dial NUMBER (digits, * and #)");
        bool digit = false;
        for (char c : rest) {
            if (!IsKey(c) && c != '+' && c != '-')
                return Refuse("a telephone number holds only digits, *, #, + and -");
            // Notes whether any digit was seen, since the allowed signs alone could otherwise
            // pass: "+-" and "*#" are refused below, while "*70-123" is accepted.
            digit |= c >= '0' && c <= '9';
        }
        if (!digit) return Refuse("a telephone number needs a digit");
        if (rest.size() > kMaxNumber)
            return Refuse("the number is too long (at most 63 characters)");
        return Make(Dial, rest);
    }
    if (strcasecmp(word.c_str(), "key") == 0) {
        // Exactly one character is let through, which is what lets Execute take argument[0]
        // without a check of its own.
        if (rest.size() != 1 || !IsKey(rest[0]))
            return Refuse("usage: key DIGIT (one of 0-9, * or #)");
        return Make(Key, rest);
    }
    if (strcasecmp(word.c_str(), "status") == 0) {
        // Returns the table's spelling, not the typed one, so "BUSY" becomes "busy" and Execute
        // can compare with ==.
        for (const char* s : {"on", "busy", "away"})
            if (strcasecmp(rest.c_str(), s) == 0) return Make(Status, s);
        if (strcasecmp(rest.c_str(), "online") == 0) return Make(Status, "on");
        return Refuse("usage: status on|busy|away");
    }
    if (strcasecmp(word.c_str(), "wait") == 0) {
        size_t space = 0;
        while (space < rest.size() && !IsBlank(rest[space])) ++space;
        const std::string event = rest.substr(0, space);
        const std::string limit = Trimmed(rest.substr(space));
        // Unlike command words, event names must be in lower case: "wait READY" is refused, and so
        // is a bare "wait".
        if (!IsWaitEvent(event))
            return Refuse(
                "usage: wait "
                "ready|calling|ringing|connected|ended|chat|phone-connected|phone-ended [SECONDS]");
        // Stays at 30 when no limit is given; a limit that cannot be read refuses the command and
        // does not fall back to the default.
        double seconds = kDefaultWaitSeconds;
        if (!limit.empty() && !ReadSeconds(limit, &seconds))
            return Refuse("wait: SECONDS is a number from 0 to 3600");
        return Make(Wait, event, seconds);
    }
    if (strcasecmp(word.c_str(), "sleep") == 0) {
        double seconds = 0;
        if (!ReadSeconds(rest, &seconds))
            return Refuse("usage: sleep SECONDS (more than 0, at most 3600)");
        return Make(Sleep, "", seconds);
    }
    // The typed word is echoed back, so it is escaped before it can reach the terminal.
    return Refuse("unknown command \"" + EscapeForTerminal(word) + "\" (type help)");
}

const char* CConsoleCommand::Summary() {
    return "Commands:\n"
           "  call TARGET      call a buddy (T#810000000002), a SIP address (bob@192.0.2.7:5060)\n"
           "                   or a telephone through the SIP proxy (+81312345678);\n"
           "                   \";nickname=NAME\" after a SIP address or number names the callee\n"
           "  proxy TARGET     call TARGET through the SIP proxy the service names\n"
           "  answer           answer the ringing call\n"
           "  hangup           end, cancel or decline the call\n"
           "  chat TEXT        send TEXT to the other side of the call\n"
           "  mute             mute or unmute the microphone (call or telephone call)\n"
           "  dial NUMBER      call a telephone through the service's gateway: the PIN is\n"
           "                   fetched, the gateway called, the number sent as tones\n"
           "  key DIGIT        send one key (0-9, *, #) in a telephone call\n"
           "  buddies          list the buddies and their presence\n"
           "  status on|busy|away   set your presence\n"
           "  voicemail        list the voice mails\n"
           "  wait EVENT [S]   (scripts) wait up to S seconds (30) for ready, calling,\n"
           "                   ringing, connected, ended, chat, phone-connected or phone-ended\n"
           "  sleep S          (scripts) pause S seconds\n"
           "  help             this list\n"
           "  quit             hang up, sign out and exit (so does the end of input)\n";
}
