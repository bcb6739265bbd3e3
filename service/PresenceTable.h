#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace service {

// What the lobby knows of a signed-in user right now: the access IDs it
// handed out, the status, the addresses and ports, the NAT facts. Kept in
// memory only: after a restart every user is offline until signing in again.
struct PresenceView {
    int sts = 0;  // wire status number: 0 offline, 1 online, 5 busy, 6 away
    std::string localIp;
    std::string globalIp;  // public address: the NAT report's EXA, else the sign-in's source
    int tc1 = 0, tc2 = 0, ud1 = 0, ud2 = 0;
    std::string nat;  // three-digit code, empty when never reported
    std::string exa;
    int exp = -1;
    std::string remoteAddress;  // where the sign-in came from
};

class PresenceTable {
public:
    // timeoutMs: how long after the last command a user counts as gone
    // (three keep-alive intervals). now: milliseconds of a monotonic clock.
    explicit PresenceTable(int64_t timeoutMs, std::function<int64_t()> now = {});

    enum class Check { Ok, NoAid, Stale, Replaced, TimedOut, NotSignedIn };

    // Starts a session (replacing any other of the same T-number, whose
    // access IDs then answer Replaced) and returns its first access ID.
    std::string SignIn(const std::string& uid, const PresenceView& view);
    // Checks the access ID of a command; on Ok the session is refreshed and
    // *nextAid (when given) receives the access ID for the reply.
    Check Use(const std::string& uid, const std::string& aid, std::string* nextAid);
    // The dial-out PIN key of a session: IssuePinKey checks the access ID
    // like Use (no new ID) and keeps key as the session's one unused key,
    // replacing any earlier; TakePinKey checks it the same way and hands the
    // unused key over once (*key empty when there is none). A key never
    // outlives its session.
    Check IssuePinKey(const std::string& uid, const std::string& aid, const std::string& key);
    Check TakePinKey(const std::string& uid, const std::string& aid, std::string* key);
    // Milliseconds since the user's current session signed in; -1 without one.
    int64_t SignedInForMs(const std::string& uid);
    void SetStatus(const std::string& uid, int sts, const std::string& localIp);
    void SetLocalIp(const std::string& uid, const std::string& localIp);
    void SetNat(const std::string& uid, const std::string& nat, const std::string& exa, int exp);
    // Ends the session: every access ID it handed out is refused from now on.
    void SignOut(const std::string& uid);
    // The user's presence as buddies see it: offline (and without network
    // values) when not signed in, signed out, or silent for too long.
    PresenceView View(const std::string& uid);
    // True when the user has a live session whose sign-in came from remote
    // (for datagrams, which carry no access ID).
    bool IsLiveFrom(const std::string& uid, const std::string& remote);
    size_t OnlineCount();

    // Access IDs of a session that stay valid: the client sends commands
    // from several threads at once, each with the ID it last saw.
    static constexpr size_t kAidWindow = 8;

private:
    struct Session {
        PresenceView view;
        std::deque<std::string> aids;
        std::deque<std::string> replacedAids;  // of the sessions this one replaced
        int64_t signedInAt = 0;
        int64_t lastSeen = 0;
        bool live = true;
        std::string pinKey;  // unused dial-out PIN key, empty when none
    };
    bool Expired(const Session& s, int64_t now) const;
    // Under m_lock: the session the access ID belongs to, checked (and
    // refreshed) as for a command; null with *check set otherwise.
    Session* Checked(const std::string& uid, const std::string& aid, Check* check);
    std::string IssueAid(Session& s);

    int64_t m_timeoutMs;
    std::function<int64_t()> m_now;
    std::mutex m_lock;
    std::map<std::string, Session> m_sessions;
};

}  // namespace service
