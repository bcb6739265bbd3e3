#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace service {

class PresenceTable;

// The relay server's rules, without a socket: what each datagram makes it
// send, and what time makes it send. One call answers one datagram with at
// most one datagram to its sender, plus at most one forwarded to a
// registration binding.
//
// - REGISTER (TRANSACTIONID, UID, EXA, EXP) binds the T-number to the
//   datagram's source and is answered "200 REGISTERED". A live binding is
//   never moved by a REGISTER from another source; it expires 90 s after
//   its last renewal.
// - RPRTRIGGER (TRANSACTIONID, FROM, TO, EXA, EXP) goes, as received, to the
//   callee's binding and is answered "100 RPRTRIGGER FORWARDED", or
//   "400 NON-REGISTERED T-NUMBER" when the callee has no live binding.
// - The callee's "220 PACKET SENT", from the binding the trigger went to
//   and naming its transaction, goes back as received to the trigger's
//   sender; a trigger not confirmed within the confirm time is answered
//   "410 PACKET NOT SENT".
// - With a presence table given, REGISTER and RPRTRIGGER are taken only
//   for a T-number (UID, FROM) signed in to the lobby from the datagram's
//   source address; others get "403 NOT SIGNED IN".
// Everything else is ignored. Thread-safe.
class RelayCore {
public:
    struct Datagram {
        sockaddr_in peer{};
        std::string text;
    };
    struct Options {
        int64_t bindingLifetimeMs = 90'000;
        int64_t confirmMs = 3'000;
        size_t maxBindings = 200'000;
        size_t maxPendingTriggers = 20'000;
    };

    // presence: the lobby's presence table for the sign-in check, or null
    // for none. now: milliseconds of a monotonic clock (default: steady).
    RelayCore(PresenceTable* presence, Options options, std::function<int64_t()> now = {});

    // What to send for one received datagram (in order).
    std::vector<Datagram> Handle(const sockaddr_in& from, std::string_view text);
    // What to send because time passed (410 answers); drops expired bindings.
    std::vector<Datagram> Expire();
    // Milliseconds until Expire has something to do (at most maxWaitMs).
    int64_t NextDueInMs(int64_t maxWaitMs);

    // The binding of a T-number, if live (tests, diagnostics).
    bool BindingOf(const std::string& uid, sockaddr_in* out);
    size_t BindingCount();
    // Every line the server logs (one per decision), for the log and tests.
    std::function<void(const std::string&)> log;

private:
    struct Binding {
        sockaddr_in peer{};
        int64_t expiresAt = 0;
    };
    struct Pending {
        sockaddr_in caller{};
        sockaddr_in callee{};
        std::string uidFrom, uidTo;
        int64_t deadline = 0;
    };
    bool SignedIn(const std::string& uid, const sockaddr_in& from);
    void Log(const std::string& line);
    void OnRegister(const sockaddr_in& from, const struct RelayMessage& m,
                    std::vector<Datagram>& out);
    void OnTrigger(const sockaddr_in& from, const RelayMessage& m, std::string_view text,
                   std::vector<Datagram>& out);
    void OnPacketSent(const sockaddr_in& from, const RelayMessage& m, std::string_view text,
                      std::vector<Datagram>& out);

    PresenceTable* m_presence;
    Options m_options;
    std::function<int64_t()> m_now;
    std::mutex m_lock;
    std::map<std::string, Binding> m_bindings;
    std::map<std::string, Pending> m_pending;  // by transaction id and callee
    std::deque<std::pair<int64_t, std::string>> m_deadlines;
    int64_t m_nextSweep = 0;
};

// "a.b.c.d:port" of an address.
std::string PeerText(const sockaddr_in& peer);

}  // namespace service
