/*
 * Keeps one process-wide table of named text settings, filled on first use and guarded by a single
 * lock. Table() starts from the built-in defaults and lays up to three files over them, the later
 * one winning: the system file, the user's file, then the one named by TOVIRA_DEPLOYMENT. The
 * files are read once, so later edits have no effect on a running process, while Override() shows
 * in the next Get().
 */
#include "platform/DeploymentSettings.h"

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/ProcessWide.h"

namespace platform_detail {
struct TOVIRA_EXPORT DeploymentTable {
    std::mutex lock;
    bool loaded = false;
    std::map<std::string, std::string> values;
};
TOVIRA_PROCESS_WIDE(DeploymentTable, DeploymentTableInstance)
}  // namespace platform_detail

namespace deployment {
namespace {

// The built-in defaults: the development service on this machine.
const std::map<std::string, std::string>& Defaults() {
    // These names are also the only ones that an override file can set.
    static const std::map<std::string, std::string> defaults = {
        {kLookupHost, "127.0.0.1:8780"},
        {kLookupUrl, "http://127.0.0.1:8780/index.php"},
        {kServiceDomain, "tovira.test"},
        {kStunPrimary, "127.0.0.1"},
        {kStunSecondary, "127.0.0.2"},
        // E-mail addresses travel scrambled, so "@" and "." must be in the alphabet.
        {kScramblerAlphabet,
         "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!@.()*-_"},
        {kScramblerPad,
         "N1yz4AVXjwN!Qp-2gACmCPxXEqh*i5PPLEpM7Jh*f2iU2z(dlxZ9w1hL7XGwVHvX0)IU5(v)"
         "e7Pb905Cd9YnQFqIP2aqQM"
         "97hbOGYwaTQtCeqcfHBXXTlfDj62cX8WWr"},
        {kRegistrationKey, "T0v1raRegKey"},
        {kOldPasswordKey, "Q"},
        {kInstanceLockName, "Tovira.instance"},
        {kInstanceSocketName, "Tovira.callto"},
        {kHttpConnectTimeoutMs, "10000"},
        {kHttpTotalTimeoutMs, "30000"},
        // The replies of the service are a few kB; far more is a broken or hostile server.
        {kHttpMaxBodyBytes, "1048576"},
        {kHttpsCaFile, ""},
        {kApplicationName, "Tovira"},
        {kDialOutGateway, "127.0.0.1"},
        {kDialOutStunServer, "127.0.0.1"},
        {kHomePageUrl, "http://www.tovira.test/"},
        {kSignUpUrl, "http://www.tovira.test/signup.php"},
    };
    return defaults;
}

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    // Text of nothing but blanks has no first character to keep and gives an empty string.
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

void ReadOverrides(const std::string& path, std::map<std::string, std::string>& values) {
    // A file that can't be opened yields no lines, so the values stay as they were.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        // Section headers are skipped like comments, so a name means the same under any section.
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
        // Only the first "=" splits the line: "a=b=c" gives the name "a" and the value "b=c".
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = Trim(line.substr(0, eq));
        // Unknown names are dropped, but an empty value is accepted and replaces the default.
        if (values.count(name)) values[name] = Trim(line.substr(eq + 1));
    }
}

platform_detail::DeploymentTable& Table() {
    auto& t = platform_detail::DeploymentTableInstance();
    // Held during the whole load, so a second thread waits for a complete table.
    std::lock_guard g(t.lock);
    if (!t.loaded) {
        t.loaded = true;
        t.values = Defaults();
        ReadOverrides("/etc/xdg/QMT/deployment.ini", t.values);
        std::string config;
        // An empty variable counts as unset. Without either one, the user's file is left out.
        if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
            config = x;
        } else if (const char* h = std::getenv("HOME"); h && *h) {
            config = std::string(h) + "/.config";
        }
        if (!config.empty()) ReadOverrides(config + "/QMT/deployment.ini", t.values);
        if (const char* f = std::getenv("TOVIRA_DEPLOYMENT"); f && *f) ReadOverrides(f, t.values);
    }
    return t;
}

}  // namespace

std::string Get(const std::string& name) {
    // Table() takes and releases the same non-recursive lock, so it has to run before the guard
    // below; the other order would deadlock.
    auto& t = Table();
    std::lock_guard g(t.lock);
    auto it = t.values.find(name);
    // An unknown name and an empty setting look the same to the caller.
    return it == t.values.end() ? std::string() : it->second;
}

// Missing or non-numeric text gives 0, and text after leading digits is ignored.
int GetInt(const std::string& name) { return std::atoi(Get(name).c_str()); }

std::map<std::string, std::string> All() {
    auto& t = Table();
    std::lock_guard g(t.lock);
    // The copy is made under the lock, so later overrides don't change it.
    return t.values;
}

void Override(const std::string& name, const std::string& value) {
    auto& t = Table();
    std::lock_guard g(t.lock);
    // Unlike the files, this can also add a name that has no default.
    t.values[name] = value;
}

}  // namespace deployment
