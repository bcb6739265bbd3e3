/*
 * Splits a datagram into a message word and a map of named fields, and holds the checks for the
 * values those fields carry. Parse is all or nothing, so one bad line discards the message, but it
 * does not judge values; the relay_rules checks are applied separately to the strings Field
 * returns.
 */
#include "service/RelayMessage.h"

namespace service {
namespace {

constexpr std::string_view kMagic = "QMTSIP 1.0: ";
constexpr size_t kMaxDatagram = 2048;

// Bytes are read as unsigned so that those from 0x80 up pass; as signed chars they would be
// negative and count as control characters.
bool IsPrintableLine(std::string_view line) {
    for (unsigned char c : line)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

const std::string& RelayMessage::Field(const std::string& name) const {
    // Static because the returned reference must outlive the call.
    static const std::string kEmpty;
    const auto it = fields.find(name);
    return it == fields.end() ? kEmpty : it->second;
}

std::optional<RelayMessage> RelayMessage::Parse(std::string_view datagram) {
    if (datagram.size() > kMaxDatagram || datagram.substr(0, kMagic.size()) != kMagic)
        return std::nullopt;
    RelayMessage m;
    bool first = true;
    size_t pos = 0;
    while (pos < datagram.size()) {
        size_t end = datagram.find('\n', pos);
        if (end == std::string_view::npos) end = datagram.size();
        std::string_view line = datagram.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!IsPrintableLine(line)) return std::nullopt;
        if (first) {
            // The magic has no line feed and ends in a space, so the first line still holds its 12
            // characters here and substr cannot throw.
            m.word = std::string(line.substr(kMagic.size()));
            if (m.word.empty()) return std::nullopt;
            first = false;
            continue;
        }
        if (line.empty()) continue;
        const size_t colon = line.find(": ");
        // The first ": " splits the line, so a value may contain another; "EXP: " gives an empty
        // value, "EXP:" is refused.
        if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
        if (!m.fields
                 .emplace(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)))
                 .second)
            return std::nullopt;
    }
    return m;
}

namespace relay_rules {

bool IsTNumber(const std::string& s) {
    if (s.empty() || s.size() > 15) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool IsTransactionId(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    for (unsigned char c : s)
        if (c <= 0x20 || c >= 0x7F) return false;
    return true;
}

bool IsHost(const std::string& s) {
    if (s.empty() || s.size() > 40) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '.' || c == '-'))
            return false;
    return true;
}

bool IsPortValue(const std::string& s) {
    if (s == "-1") return true;
    if (s.empty() || s.size() > 5 || s[0] == '0') return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        // At most five digits get here, so v stays within 99999 and cannot overflow.
        v = v * 10 + (c - '0');
    }
    return v >= 1 && v <= 65535;
}

}  // namespace relay_rules
}  // namespace service
