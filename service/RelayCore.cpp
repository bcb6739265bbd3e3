/*
 * Matches callers with callees over UDP without touching a socket: Handle takes one datagram and
 * returns those to send, and Expire does the same for elapsed time. REGISTER binds a user to the
 * sending address, RPRTRIGGER is passed on to the callee's binding and remembered as pending, and
 * the callee's confirmation goes back to the caller. The caller of this class is expected to wait
 * at most NextDueInMs and then run Expire. Bindings, pending triggers and the deadline queue are
 * shared under m_lock.
 */
#include "service/RelayCore.h"

#include <arpa/inet.h>

#include <chrono>

#include "service/PresenceTable.h"
#include "service/RelayMessage.h"

namespace service {
namespace {

namespace rules = relay_rules;

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Both sides are in network byte order, which is enough for a test of equality.
bool SamePeer(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

std::string Answer(const std::string& word, const std::string& transactionId) {
    std::string text = "QMTSIP 1.0: " + word + "\n";
    // The ID is echoed only when well formed, so text from a datagram cannot add lines of its own
    // to the answer.
    if (rules::IsTransactionId(transactionId)) text += "TRANSACTIONID: " + transactionId + "\n";
    return text;
}

std::string IpText(const sockaddr_in& peer) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, buf, sizeof buf);
    return buf;
}

}  // namespace

std::string PeerText(const sockaddr_in& peer) {
    return IpText(peer) + ":" + std::to_string(ntohs(peer.sin_port));
}

RelayCore::RelayCore(PresenceTable* presence, Options options, std::function<int64_t()> now)
    : m_presence(presence), m_options(options), m_now(now ? std::move(now) : SteadyMs) {}

// Several callers hold m_lock at this point, so a slow log function holds up the other relay work.
void RelayCore::Log(const std::string& line) {
    if (log) log(line);
}

// Compares the address without the port, as the sign-in did not come from the datagram's port.
// Without a presence table everyone counts as signed in. It is called before m_lock is taken, so
// the two locks are never held together.
bool RelayCore::SignedIn(const std::string& uid, const sockaddr_in& from) {
    return !m_presence || m_presence->IsLiveFrom(uid, IpText(from));
}

std::vector<RelayCore::Datagram> RelayCore::Handle(const sockaddr_in& from, std::string_view text) {
    std::vector<Datagram> out;
    const auto m = RelayMessage::Parse(text);
    // Text that does not parse and words not listed below get no answer at all.
    if (!m) return out;
    if (m->word == "REGISTER")
        OnRegister(from, *m, out);
    else if (m->word == "RPRTRIGGER")
        OnTrigger(from, *m, text, out);
    else if (m->word == "220 PACKET SENT")
        OnPacketSent(from, *m, text, out);
    return out;
}

void RelayCore::OnRegister(const sockaddr_in& from, const RelayMessage& m,
                           std::vector<Datagram>& out) {
    const std::string& id = m.Field("TRANSACTIONID");
    const std::string& uid = m.Field("UID");
    // Malformed fields are dropped in silence; the refusals further down are answered because the
    // sender's ID is known to be usable.
    if (!rules::IsTransactionId(id) || !rules::IsTNumber(uid) || !rules::IsHost(m.Field("EXA")) ||
        !rules::IsPortValue(m.Field("EXP")))
        return;
    if (!SignedIn(uid, from)) {
        Log("REGISTER " + uid + " from " + PeerText(from) + " refused: not signed in from there");
        out.push_back({from, Answer("403 NOT SIGNED IN", id)});
        return;
    }
    const int64_t now = m_now();
    std::lock_guard g(m_lock);
    auto it = m_bindings.find(uid);
    // A live binding belongs to the address and port that made it. The same peer may renew it,
    // while another must wait until it has expired.
    if (it != m_bindings.end() && it->second.expiresAt > now && !SamePeer(it->second.peer, from)) {
        Log("REGISTER " + uid + " from " + PeerText(from) + " refused: bound to " +
            PeerText(it->second.peer));
        out.push_back({from, Answer("409 BOUND ELSEWHERE", id)});
        return;
    }
    // Only a new user needs room, so renewals still work when the table is full. Expired entries
    // count until Expire sweeps them.
    if (it == m_bindings.end() && m_bindings.size() >= m_options.maxBindings) {
        Log("REGISTER " + uid + " refused: binding table full");
        out.push_back({from, Answer("503 RELAY FULL", id)});
        return;
    }
    // Must be worked out before the next line overwrites the old expiry. Renewals are not logged,
    // which keeps regular refreshes out of the log.
    const bool renewal = it != m_bindings.end() && it->second.expiresAt > now;
    m_bindings[uid] = Binding{from, now + m_options.bindingLifetimeMs};
    if (!renewal) Log("REGISTER " + uid + " bound to " + PeerText(from));
    out.push_back({from, Answer("200 REGISTERED", id)});
}

void RelayCore::OnTrigger(const sockaddr_in& from, const RelayMessage& m, std::string_view text,
                          std::vector<Datagram>& out) {
    const std::string& id = m.Field("TRANSACTIONID");
    const std::string& caller = m.Field("FROM");
    const std::string& callee = m.Field("TO");
    if (!rules::IsTransactionId(id) || !rules::IsTNumber(caller) || !rules::IsTNumber(callee) ||
        !rules::IsHost(m.Field("EXA")) || !rules::IsPortValue(m.Field("EXP")))
        return;
    if (!SignedIn(caller, from)) {
        Log("RPRTRIGGER " + caller + " -> " + callee + " refused: caller not signed in from " +
            PeerText(from));
        out.push_back({from, Answer("403 NOT SIGNED IN", id)});
        return;
    }
    const int64_t now = m_now();
    std::lock_guard g(m_lock);
    const auto it = m_bindings.find(callee);
    // An expired binding counts as absent even if the sweep has not yet removed it.
    if (it == m_bindings.end() || it->second.expiresAt <= now) {
        Log("RPRTRIGGER " + caller + " -> " + callee + ": not registered");
        out.push_back({from, Answer("400 NON-REGISTERED T-NUMBER", id)});
        return;
    }
    // A trigger for oneself opens nothing: the answer alone, so the sender
    // never gets two datagrams for one.
    if (SamePeer(it->second.peer, from)) {
        out.push_back({from, Answer("100 RPRTRIGGER FORWARDED", id)});
        return;
    }
    // The callee is part of the key, so one transaction ID can wait for several callees at once.
    const std::string key = id + "|" + callee;
    // A repeated trigger reuses its pending slot and passes the first limit, but still adds a
    // queue entry. The second limit bounds those: with maxPendingTriggers at 100, the queue stops
    // at 400.
    if ((m_pending.size() >= m_options.maxPendingTriggers && !m_pending.count(key)) ||
        m_deadlines.size() >= 4 * m_options.maxPendingTriggers) {
        Log("RPRTRIGGER " + caller + " -> " + callee + ": too many triggers waiting");
        out.push_back({from, Answer("410 PACKET NOT SENT", id)});
        return;
    }
    // A repeat overwrites the entry with a later deadline. Its older queue entry stays behind and
    // no longer matches, so Expire passes over it.
    m_pending[key] = Pending{from, it->second.peer, caller, callee, now + m_options.confirmMs};
    m_deadlines.emplace_back(now + m_options.confirmMs, key);
    // The callee gets the trigger exactly as received; the caller's answer says only that it was
    // forwarded, not that it was confirmed.
    out.push_back({it->second.peer, std::string(text)});
    out.push_back({from, Answer("100 RPRTRIGGER FORWARDED", id)});
}

void RelayCore::OnPacketSent(const sockaddr_in& from, const RelayMessage& m, std::string_view text,
                             std::vector<Datagram>& out) {
    // The fields need no check of their own, since a key that matches no pending trigger is
    // ignored.
    const std::string key = m.Field("TRANSACTIONID") + "|" + m.Field("To");
    std::lock_guard g(m_lock);
    const auto it = m_pending.find(key);
    // Only the callee the trigger went to confirms it.
    if (it == m_pending.end() || !SamePeer(it->second.callee, from)) return;
    out.push_back({it->second.caller, std::string(text)});
    // Removing the entry makes a second confirmation find nothing, and keeps Expire from reporting
    // the trigger as failed. Its queue entry is left to run out.
    m_pending.erase(it);
}

std::vector<RelayCore::Datagram> RelayCore::Expire() {
    std::vector<Datagram> out;
    const int64_t now = m_now();
    std::lock_guard g(m_lock);
    // Deadlines grow in the order triggers arrive, so the queue is sorted;
    // an entry whose trigger was confirmed or renewed is skipped.
    while (!m_deadlines.empty() && m_deadlines.front().first <= now) {
        const auto [deadline, key] = m_deadlines.front();
        m_deadlines.pop_front();
        const auto it = m_pending.find(key);
        // Comparing deadlines tells a renewed trigger from the one this entry was queued for. If
        // it was queued at 100 and renewed to 250, the entry for 100 is skipped and the one for
        // 250 counts.
        if (it == m_pending.end() || it->second.deadline != deadline) continue;
        Log("RPRTRIGGER " + it->second.uidFrom + " -> " + it->second.uidTo + ": not confirmed");
        out.push_back(
            {it->second.caller, Answer("410 PACKET NOT SENT", key.substr(0, key.find('|')))});
        m_pending.erase(it);
    }
    if (now >= m_nextSweep) {
        // Walking the whole table is limited to once a second. Lookups test the expiry themselves,
        // so a late sweep costs only room.
        m_nextSweep = now + 1000;
        for (auto it = m_bindings.begin(); it != m_bindings.end();) {
            if (it->second.expiresAt <= now) {
                Log("REGISTER " + it->first + " expired");
                // erase returns the next entry, so the loop must not advance again after it.
                it = m_bindings.erase(it);
            } else {
                ++it;
            }
        }
    }
    return out;
}

int64_t RelayCore::NextDueInMs(int64_t maxWaitMs) {
    const int64_t now = m_now();
    std::lock_guard g(m_lock);
    // The earliest of three times wins: with a limit of 500, a sweep due in 300 and a deadline in
    // 120, the result is 120. Something already overdue gives 0, not a negative wait.
    int64_t wait = std::min(maxWaitMs, m_nextSweep - now);
    if (!m_deadlines.empty()) wait = std::min(wait, m_deadlines.front().first - now);
    return std::max<int64_t>(wait, 0);
}

bool RelayCore::BindingOf(const std::string& uid, sockaddr_in* out) {
    std::lock_guard g(m_lock);
    const auto it = m_bindings.find(uid);
    if (it == m_bindings.end() || it->second.expiresAt <= m_now()) return false;
    // out may be null when only the existence of a live binding matters; it is left alone on
    // failure.
    if (out) *out = it->second.peer;
    return true;
}

size_t RelayCore::BindingCount() {
    std::lock_guard g(m_lock);
    // This is the table size, so expired bindings not yet swept are included.
    return m_bindings.size();
}

}  // namespace service
