/*
 * Writes and reads the relay's text messages without touching the network. Classify looks only at
 * the first line's start, while Field and PortField pick values out of the lines after it. The
 * builders share Line for their fields and WirePort for ports, so a port out of range travels as
 * -1 and PortField reads it back as -1.
 */
#include "engine/nat/QMTSIPText.h"

#include <cstring>
#include <random>

namespace qmtsip {

namespace {

struct Word {
    const char* text;
    Kind kind;
};

// Matched by beginning, first hit wins. No text here begins with another, so the order is free; a
// new word such as REGISTERED would have to stand before REGISTER.
constexpr Word kWords[] = {
    {"REGISTER", Kind::kRegister},
    {"200 REGISTERED", Kind::kRegistered},
    {"RPRTRIGGER", Kind::kTrigger},
    {"100 RPRTRIGGER FORWARDED", Kind::kTriggerForwarded},
    {"400 NON-REGISTERED T-NUMBER", Kind::kNotRegistered},
    {"410 PACKET NOT SENT", Kind::kNotSent},
    {"220 PACKET SENT", Kind::kPacketSent},
    {"HELLO", Kind::kHello},
    {"210 HELLO ACK", Kind::kHelloAck},
};

std::string Line(const char* name, const std::string& value) {
    return std::string(name) + ": " + value + "\n";
}

}  // namespace

Kind Classify(const char* text) {
    // sizeof counts the terminating zero, which must not take part in the comparison.
    const size_t prefix = sizeof kPrefix - 1;
    if (std::strncmp(text, kPrefix, prefix) != 0) return Kind::kNone;
    const char* word = text + prefix;
    for (const Word& w : kWords) {
        // What follows the word is not looked at, so the line end needs no handling here.
        if (std::strncmp(word, w.text, std::strlen(w.text)) == 0) return w.kind;
    }
    return Kind::kOther;
}

// Returns the first match, with the case of the name compared exactly. The key starts with a line
// feed, so the first line of a text can never match.
std::string Field(const std::string& text, const std::string& name) {
    // Only at the start of a line: a value cannot pose as another field.
    const std::string key = "\n" + name + ": ";
    const size_t at = text.find(key);
    if (at == std::string::npos) return {};
    const size_t begin = at + key.size();
    const size_t end = text.find('\n', begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

int PortField(const std::string& text, const std::string& name) {
    const std::string value = Field(text, name);
    // At most five digits keeps stoi from overflowing, and a sign or blank is rejected. 70000
    // passes this check and is turned into -1 by WirePort.
    if (value.empty() || value.size() > 5 ||
        value.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return WirePort(std::stoi(value));
}

int WirePort(int port) { return port >= 1 && port <= 65535 ? port : -1; }

std::string NewTransactionId() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::random_device source;
    // Both bounds are included: 0 to 51 covers the 52 letters and leaves out the terminator at
    // index 52.
    std::uniform_int_distribution<int> pick(0, 51);
    std::string id(16, 'A');
    for (char& c : id) c = kLetters[pick(source)];
    return id;
}

// Text values go in unescaped, so a line feed inside one would start a new field for the reader.
std::string Register(const std::string& id, const std::string& uid, const std::string& exa,
                     int exp) {
    return std::string(kPrefix) + "REGISTER\n" + Line("TRANSACTIONID", id) + Line("UID", uid) +
           Line("EXA", exa) + Line("EXP", std::to_string(WirePort(exp)));
}

std::string Trigger(const std::string& id, const std::string& from, const std::string& to,
                    const std::string& exa, int exp) {
    return std::string(kPrefix) + "RPRTRIGGER\n" + Line("TRANSACTIONID", id) + Line("FROM", from) +
           Line("TO", to) + Line("EXA", exa) + Line("EXP", std::to_string(WirePort(exp)));
}

std::string Hello(const std::string& id, const std::string& from, const std::string& to,
                  const std::string& loa, int lop) {
    return std::string(kPrefix) + "HELLO\n" + Line("TRANSACTIONID", id) + Line("FROM", from) +
           Line("TO", to) + Line("LOA", loa) + Line("LOP", std::to_string(WirePort(lop)));
}

// This message and HelloAck spell the field To, where Trigger and Hello write TO; a reader using
// Field has to ask for the spelling of the message at hand.
std::string PacketSent(const std::string& id, const std::string& from, const std::string& to,
                       const std::string& exa, int exp) {
    return std::string(kPrefix) + "220 PACKET SENT\n" + Line("TRANSACTIONID", id) +
           Line("FROM", from) + Line("To", to) + Line("EXA", exa) +
           Line("EXP", std::to_string(WirePort(exp)));
}

std::string HelloAck(const std::string& id, const std::string& from, const std::string& to) {
    return std::string(kPrefix) + "210 HELLO ACK\n" + Line("TRANSACTIONID", id) +
           Line("FROM", from) + Line("To", to);
}

}  // namespace qmtsip
