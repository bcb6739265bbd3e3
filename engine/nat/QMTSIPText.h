#pragma once
#include <string>

// The text of the relay protocol QMTSIP 1.0: LF-ended lines, a first line
// "QMTSIP 1.0: " and the message word, then "NAME: value" fields. Builders
// write each message byte for byte; readers take one field at a time.
namespace qmtsip {

constexpr const char kPrefix[] = "QMTSIP 1.0: ";
// The hole-opening datagram: these 33 characters, no terminator.
constexpr const char kHoleOpener[] = "This is a packet to open RPR NAT!";

enum class Kind {
    kNone,  // not a relay message
    kRegister,
    kRegistered,
    kTrigger,
    kTriggerForwarded,
    kNotRegistered,
    kNotSent,
    kPacketSent,
    kHello,
    kHelloAck,
    kOther,  // a relay message of no known word
};

// What the text is, by its beginning (case-sensitive).
Kind Classify(const char* text);

// The characters after the first line that begins "name: " up to its LF
// (or the end); empty when the field is absent.
std::string Field(const std::string& text, const std::string& name);
// EXP and LOP: the field's decimal value when it is 1 to 65535, else -1.
int PortField(const std::string& text, const std::string& name);
// A port as a message carries it: 1 to 65535 as it is, anything else -1.
int WirePort(int port);

// Sixteen letters from A-Z and a-z, from the system's random source.
std::string NewTransactionId();

std::string Register(const std::string& id, const std::string& uid, const std::string& exa,
                     int exp);
std::string Trigger(const std::string& id, const std::string& from, const std::string& to,
                    const std::string& exa, int exp);
std::string Hello(const std::string& id, const std::string& from, const std::string& to,
                  const std::string& loa, int lop);
// The callee's answer to a trigger: its id, FROM, TO, EXA and EXP.
std::string PacketSent(const std::string& id, const std::string& from, const std::string& to,
                       const std::string& exa, int exp);
// The answer to a HELLO: its id, FROM and TO.
std::string HelloAck(const std::string& id, const std::string& from, const std::string& to);

}  // namespace qmtsip
