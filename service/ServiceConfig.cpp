/*
 * Reads "Name=value" lines into a ServiceConfig and builds the addresses announced to clients from
 * it. Load looks each name up in a table of setters, and each setter checks its value and writes
 * one field, so a new setting needs a field and a table entry. The address methods compute their
 * result on each call from the current fields, which means a later change of bind address, port or
 * certificate shows up in the derived values.
 */
#include "service/ServiceConfig.h"

#include <fstream>
#include <functional>
#include <map>

#include "platform/DeploymentSettings.h"

namespace service {
namespace {

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    // A character outside the blank set exists here, so find_last_not_of cannot return npos.
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool ParseNumber(const std::string& text, int& out) {
    // Nine digits reach at most 999999999, which fits an int, so stoi cannot throw. Signs are
    // refused, so negative settings cannot be written; out is untouched on failure.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    out = std::stoi(text);
    return true;
}

bool ParsePort(const std::string& text, int& out, bool allowZero) {
    int v = 0;
    if (!ParseNumber(text, v) || v > 65535 || (v == 0 && !allowZero)) return false;
    out = v;
    return true;
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // The test allows start to equal the size, as happens after a trailing comma; substr then
    // yields an empty item, which is dropped. "a, ,b," gives "a" and "b".
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item = Trim(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!item.empty()) out.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace

std::string ServiceConfig::LookupUrl() const {
    return (Tls() ? "https://" : "http://") + bindAddress + ":" + std::to_string(lookupPort) +
           "/index.php";
}

std::string ServiceConfig::LobbyUrl() const {
    // A configured URL is returned exactly as written, so the certificate setting does not change
    // its scheme.
    if (!lobbyUrl.empty()) return lobbyUrl;
    return (Tls() ? "https://" : "http://") + bindAddress + ":" + std::to_string(lobbyPort) +
           "/lobby.php";
}

std::string ServiceConfig::KeyUrl() const {
    if (!keyUrl.empty()) return keyUrl;
    return (Tls() ? "https://" : "http://") + bindAddress + ":" + std::to_string(keyPort) +
           "/key.php";
}

std::string ServiceConfig::RelayAddress() const {
    if (relay != "auto") return relay;
    return bindAddress + ":" + std::to_string(relayPort);
}

std::string ServiceConfig::FarlineAddress() const {
    if (farline != "auto") return farline;
    return "723@" + bindAddress + ":" + std::to_string(gatewayPort);
}

std::string ServiceConfig::VoiceMailSipAddress() const {
    if (voiceMailAddress != "auto") return voiceMailAddress;
    return bindAddress + ":" + std::to_string(voiceMailSipPort);
}

ServiceConfig ServiceConfig::Defaults() {
    ServiceConfig c;
    c.serviceDomain = deployment::Get(deployment::kServiceDomain);
    // The primary server goes first and unset names are skipped, so the list may be empty.
    for (const char* name : {deployment::kStunPrimary, deployment::kStunSecondary}) {
        const std::string stun = deployment::Get(name);
        if (!stun.empty()) c.stunServers.push_back(stun);
    }
    return c;
}

// Changes only the fields the file names and leaves the rest of c as passed in, so the caller
// fills in the defaults beforehand. Lines take effect as they are read: when a bad line ends the
// load, the settings above it have already been written to c.
bool ServiceConfig::Load(const std::string& path, ServiceConfig& c, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot read configuration file " + path;
        return false;
    }
    using Setter = std::function<bool(const std::string&)>;
    // The setters built here hold references to members of c, so they must not outlive it. Text is
    // stored without any check.
    auto text = [](std::string& field) -> Setter {
        return [&field](const std::string& v) {
            field = v;
            return true;
        };
    };
    auto port = [](int& field, bool allowZero) -> Setter {
        return [&field, allowZero](const std::string& v) { return ParsePort(v, field, allowZero); };
    };
    auto number = [](int& field, int lo, int hi) -> Setter {
        return [&field, lo, hi](const std::string& v) {
            // Parsed into a local first, so an out-of-range number leaves the field at its earlier
            // value.
            int n = 0;
            if (!ParseNumber(v, n) || n < lo || n > hi) return false;
            field = n;
            return true;
        };
    };
    auto flag = [](bool& field) -> Setter {
        return [&field](const std::string& v) {
            if (v != "0" && v != "1") return false;
            field = v == "1";
            return true;
        };
    };
    // Names match case-sensitively. The bounds are inclusive: PasswordIterations accepts 1000 and
    // refuses 999. Port 0 is accepted for the ports marked true, but not for SipProxyPort.
    const std::map<std::string, Setter> setters = {
        {"BindAddress", text(c.bindAddress)},
        {"LookupPort", port(c.lookupPort, true)},
        {"LobbyPort", port(c.lobbyPort, true)},
        {"KeyPort", port(c.keyPort, true)},
        {"VoiceMailPort", port(c.voiceMailPort, true)},
        {"RelayPort", port(c.relayPort, true)},
        {"SipProxyPort", port(c.sipProxyPort, false)},
        {"GatewayPort", port(c.gatewayPort, true)},
        {"GatewayRingbackMs", number(c.gatewayRingbackMs, 0, 60000)},
        {"LobbyUrl", text(c.lobbyUrl)},
        {"KeyUrl", text(c.keyUrl)},
        {"ServiceDomain", text(c.serviceDomain)},
        {"Farline", text(c.farline)},
        {"Relay", text(c.relay)},
        {"SipProxy", text(c.sipProxy)},
        {"Stun",
         [&c](const std::string& v) {
             // Replaces the list instead of adding to it, so "Stun=" with no value clears the
             // default servers.
             c.stunServers = SplitList(v);
             return true;
         }},
        {"VoiceMailAddress", text(c.voiceMailAddress)},
        {"VoiceMailSipPort", port(c.voiceMailSipPort, true)},
        {"VoiceMailNeedsSignIn", flag(c.voiceMailNeedsSignIn)},
        {"KeepAliveSeconds", number(c.keepAliveSeconds, 1, 86400)},
        {"MissedKeepAlives", number(c.missedKeepAlives, 1, 100)},
        {"PasswordIterations", number(c.passwordIterations, 1000, 10000000)},
        {"PasswordChangeSeconds", number(c.passwordChangeSeconds, 0, 86400)},
        {"Threads", number(c.threads, 2, 1024)},
        {"RequestSeconds", number(c.requestSeconds, 1, 600)},
        {"ConnectionsPerAddress", number(c.connectionsPerAddress, 1, 1000000)},
        {"TlsCertificate", text(c.tlsCertificate)},
        {"TlsKey", text(c.tlsKey)},
        {"HistoryPerUser", number(c.historyPerUser, 1, 1000000)},
        {"RegistrationsPerMinute", number(c.registrationsPerMinute, 0, 1000000)},
        {"WrongPasswordsPerMinute", number(c.wrongPasswordsPerMinute, 0, 1000000)},
        {"Outbox", text(c.outbox)},
        {"LogRequests", flag(c.logRequests)},
        {"RelayNeedsSignIn", flag(c.relayNeedsSignIn)},
    };
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        line = Trim(line);
        // Section headings are skipped like comments and do not group anything. A comment needs
        // its own line: in "KeyPort=8782 # key" the whole tail is the value, and the number check
        // refuses it.
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
        const auto eq = line.find('=');
        // Only the first '=' separates, so a value may contain more of them. Without one, the
        // whole line becomes the name, which the error message then shows.
        const std::string name = Trim(line.substr(0, eq));
        const auto it = setters.find(name);
        // The test for a missing '=' comes first, so no setter runs on such a line. A name given
        // twice is no error; the later line wins.
        if (eq == std::string::npos || it == setters.end() ||
            !it->second(Trim(line.substr(eq + 1)))) {
            if (error)
                *error = path + ":" + std::to_string(lineNo) + ": bad setting \"" + name + "\"";
            return false;
        }
    }
    return true;
}

}  // namespace service
