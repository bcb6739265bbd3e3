#pragma once
#include <map>
#include <string>

// Values that differ between deployments of the service: host names, URLs,
// the service domain, STUN server names, the lobby scrambler's constants,
// the names of the single-instance lock. Defined in one place
// (DeploymentSettings.cpp) with built-in defaults that point at the
// development service on 127.0.0.1, so a fresh checkout works offline.
//
// Overrides are read once, in this order (later wins), from INI-style files
// of "name=value" lines:
//   /etc/xdg/QMT/deployment.ini, $XDG_CONFIG_HOME/QMT/deployment.ini
//   (default ~/.config/QMT), and the file named by TOVIRA_DEPLOYMENT.
// The development service reads the same names, so both ends agree.
namespace deployment {

// The value of a setting; an unknown name is a programming error and gives
// an empty text.
std::string Get(const std::string& name);
int GetInt(const std::string& name);
// Every setting with its effective value.
std::map<std::string, std::string> All();
// Tests and the development service replace values at run time.
void Override(const std::string& name, const std::string& value);

// Names (one constant each, so a typo does not compile).
inline constexpr const char* kLookupHost = "LookupHost";        // host[:port] of the lookup server
inline constexpr const char* kLookupUrl = "LookupUrl";          // built-in lookup URL
inline constexpr const char* kServiceDomain = "ServiceDomain";  // DOMAINNAME of lookup queries
inline constexpr const char* kStunPrimary = "StunPrimary";      // built-in STUN server names
inline constexpr const char* kStunSecondary = "StunSecondary";
inline constexpr const char* kScramblerAlphabet = "ScramblerAlphabet";  // 70 characters
inline constexpr const char* kScramblerPad = "ScramblerPad";  // 128 characters of the alphabet
inline constexpr const char* kRegistrationKey = "RegistrationKey";  // 12 characters
inline constexpr const char* kOldPasswordKey =
    "OldPasswordKey";  // fallback key of the older password form
inline constexpr const char* kInstanceLockName = "InstanceLockName";  // single running copy
inline constexpr const char* kInstanceSocketName = "InstanceSocketName";
inline constexpr const char* kHttpConnectTimeoutMs = "HttpConnectTimeoutMs";
inline constexpr const char* kHttpTotalTimeoutMs = "HttpTotalTimeoutMs";
inline constexpr const char* kHttpMaxBodyBytes = "HttpMaxBodyBytes";  // largest reply body taken
// A PEM file of the certificate authorities HTTPS servers are checked
// against instead of the system's (a private CA); empty: the system's.
inline constexpr const char* kHttpsCaFile = "HttpsCaFile";
inline constexpr const char* kApplicationName = "ApplicationName";  // HTTP agent name
inline constexpr const char* kHomePageUrl = "HomePageUrl";  // the maker's home page (About page)
inline constexpr const char* kDialOutGateway =
    "DialOutGateway";  // gateway host when the lookup names none
inline constexpr const char* kDialOutStunServer =
    "DialOutStunServer";                                // STUN host of telephone calls
inline constexpr const char* kSignUpUrl = "SignUpUrl";  // the service's sign-up page

}  // namespace deployment
