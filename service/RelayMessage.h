#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace service {

// One relay datagram (QMTSIP 1.0): LF-ended lines, the first
// "QMTSIP 1.0: " and the message word, then "NAME: value" fields with
// case-sensitive names.
struct RelayMessage {
    std::string word;  // "REGISTER", "RPRTRIGGER", "220 PACKET SENT", ...
    std::map<std::string, std::string> fields;

    // The value of a field, empty when the message has none.
    const std::string& Field(const std::string& name) const;

    // Reads a datagram; nothing when it is not a relay message (no
    // "QMTSIP 1.0: " first line, a control character in a line, a line
    // without ": ", a field named twice, or more than 2048 bytes). A CR
    // before the LF is tolerated.
    static std::optional<RelayMessage> Parse(std::string_view datagram);
};

// Checks of the field values the relay server acts on.
namespace relay_rules {
// 1 to 15 decimal digits (the client keeps T-numbers of up to 15 characters).
bool IsTNumber(const std::string& s);
// 1 to 64 printable characters without spaces.
bool IsTransactionId(const std::string& s);
// An address of at most 40 characters: letters, digits, '.', '-'.
bool IsHost(const std::string& s);
// A port as the client writes it: 1 to 65535, or -1 for "none".
bool IsPortValue(const std::string& s);
}  // namespace relay_rules

}  // namespace service
