/*
 * Tracks one session per user and decides whether the access ID sent with a command still counts.
 * SignIn starts a session, and Use, IssuePinKey and TakePinKey go through Checked, which also
 * refreshes the time last seen. The setters change what View reports, but check no access ID
 * themselves. Every public method takes m_lock, which is not recursive, so the private helpers
 * rely on the caller holding it and the clock function must not call back into the table.
 */
#include "service/PresenceTable.h"

#include <algorithm>
#include <chrono>

#include "service/RandomText.h"

namespace service {
namespace {
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
bool Contains(const std::deque<std::string>& d, const std::string& s) {
    return std::find(d.begin(), d.end(), s) != d.end();
}
}  // namespace

PresenceTable::PresenceTable(int64_t timeoutMs, std::function<int64_t()> now)
    : m_timeoutMs(timeoutMs), m_now(now ? std::move(now) : SteadyMs) {}

// A silence of exactly m_timeoutMs still counts as live; one millisecond more does not.
bool PresenceTable::Expired(const Session& s, int64_t now) const {
    return now - s.lastSeen > m_timeoutMs;
}

// Adds an ID and drops the oldest beyond the window: with kAidWindow at 8, the ninth ID pushes out
// the first, which Checked then reports as Stale.
std::string PresenceTable::IssueAid(Session& s) {
    std::string aid =
        RandomText(16, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    s.aids.push_back(aid);
    while (s.aids.size() > kAidWindow) s.aids.pop_front();
    return aid;
}

std::string PresenceTable::SignIn(const std::string& uid, const PresenceView& view) {
    std::lock_guard g(m_lock);
    // Starting from an empty Session also drops an unused PIN key of the session being replaced.
    Session fresh;
    if (auto it = m_sessions.find(uid); it != m_sessions.end()) {
        // Whoever still holds the old IDs learns at its next command that
        // the account signed in elsewhere.
        fresh.replacedAids = it->second.replacedAids;
        for (const auto& aid : it->second.aids) fresh.replacedAids.push_back(aid);
        while (fresh.replacedAids.size() > 4 * kAidWindow) fresh.replacedAids.pop_front();
    }
    fresh.view = view;
    fresh.lastSeen = fresh.signedInAt = m_now();
    const std::string aid = IssueAid(fresh);
    m_sessions[uid] = std::move(fresh);
    return aid;
}

// The tests run from the general to the specific, and the first that fails sets *check. Only a
// session that passes them all has lastSeen moved forward, so refused commands do not keep a user
// online.
PresenceTable::Session* PresenceTable::Checked(const std::string& uid, const std::string& aid,
                                               Check* check) {
    *check = Check::NotSignedIn;
    if (aid.empty()) {
        *check = Check::NoAid;
        return nullptr;
    }
    auto it = m_sessions.find(uid);
    if (it == m_sessions.end()) return nullptr;
    Session& s = it->second;
    // This comes before the Stale test, as a replaced ID is also absent from the current list and
    // would otherwise be reported as Stale.
    if (Contains(s.replacedAids, aid)) {
        *check = Check::Replaced;
        return nullptr;
    }
    if (!Contains(s.aids, aid)) {
        *check = Check::Stale;
        return nullptr;
    }
    const int64_t now = m_now();
    if (!s.live || Expired(s, now)) {
        // The time-out is made permanent: the entry stays, so later commands with a known ID get
        // TimedOut rather than NotSignedIn, until SignIn or SignOut.
        s.live = false;
        s.pinKey.clear();
        *check = Check::TimedOut;
        return nullptr;
    }
    s.lastSeen = now;
    *check = Check::Ok;
    return &s;
}

PresenceTable::Check PresenceTable::Use(const std::string& uid, const std::string& aid,
                                        std::string* nextAid) {
    std::lock_guard g(m_lock);
    Check check;
    Session* s = Checked(uid, aid, &check);
    // Without nextAid the session is still refreshed, but no ID is issued, so the window does not
    // move.
    if (s && nextAid) *nextAid = IssueAid(*s);
    return check;
}

PresenceTable::Check PresenceTable::IssuePinKey(const std::string& uid, const std::string& aid,
                                                const std::string& key) {
    std::lock_guard g(m_lock);
    Check check;
    if (Session* s = Checked(uid, aid, &check)) s->pinKey = key;
    return check;
}

PresenceTable::Check PresenceTable::TakePinKey(const std::string& uid, const std::string& aid,
                                               std::string* key) {
    std::lock_guard g(m_lock);
    Check check;
    key->clear();
    // key was cleared above, so the swap leaves the session's key empty and a second call finds
    // none.
    if (Session* s = Checked(uid, aid, &check)) key->swap(s->pinKey);
    return check;
}

int64_t PresenceTable::SignedInForMs(const std::string& uid) {
    std::lock_guard g(m_lock);
    auto it = m_sessions.find(uid);
    // Liveness is not tested: a timed-out session still has an age until it is replaced or signed
    // out.
    return it == m_sessions.end() ? -1 : m_now() - it->second.signedInAt;
}

void PresenceTable::SetStatus(const std::string& uid, int sts, const std::string& localIp) {
    std::lock_guard g(m_lock);
    auto it = m_sessions.find(uid);
    if (it == m_sessions.end()) return;
    it->second.view.sts = sts;
    // An empty address means no news and keeps the old one.
    if (!localIp.empty()) it->second.view.localIp = localIp;
}

void PresenceTable::SetLocalIp(const std::string& uid, const std::string& localIp) {
    std::lock_guard g(m_lock);
    auto it = m_sessions.find(uid);
    if (it != m_sessions.end() && !localIp.empty()) it->second.view.localIp = localIp;
}

void PresenceTable::SetNat(const std::string& uid, const std::string& nat, const std::string& exa,
                           int exp) {
    std::lock_guard g(m_lock);
    auto it = m_sessions.find(uid);
    if (it == m_sessions.end()) return;
    it->second.view.nat = nat;
    it->second.view.exa = exa;
    it->second.view.exp = exp;
    // An empty exa leaves globalIp as it was, although view.exa itself is overwritten.
    if (!exa.empty()) it->second.view.globalIp = exa;
}

void PresenceTable::SignOut(const std::string& uid) {
    std::lock_guard g(m_lock);
    // The replaced IDs go with the entry, so old IDs are then answered NotSignedIn.
    m_sessions.erase(uid);
}

PresenceView PresenceTable::View(const std::string& uid) {
    std::lock_guard g(m_lock);
    auto it = m_sessions.find(uid);
    // Status 0 gives the same default view as no session, so addresses of a user who shows as
    // offline are not handed out.
    if (it == m_sessions.end() || !it->second.live || Expired(it->second, m_now()) ||
        it->second.view.sts == 0)
        return PresenceView{};
    return it->second.view;
}

bool PresenceTable::IsLiveFrom(const std::string& uid, const std::string& remote) {
    std::lock_guard g(m_lock);
    auto it = m_sessions.find(uid);
    // Status plays no part here, so a signed-in user with status 0 still passes.
    return it != m_sessions.end() && it->second.live && !Expired(it->second, m_now()) &&
           it->second.view.remoteAddress == remote;
}

size_t PresenceTable::OnlineCount() {
    std::lock_guard g(m_lock);
    const int64_t now = m_now();
    size_t n = 0;
    for (const auto& [uid, s] : m_sessions)
        if (s.live && !Expired(s, now) && s.view.sts != 0) ++n;
    return n;
}

}  // namespace service
