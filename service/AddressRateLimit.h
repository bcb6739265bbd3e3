#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace service {

// At most `limit` events per client address in any `windowMs` (a sliding
// window), for the events that cost the service or help an attacker: new
// accounts, wrong passwords. A limit of 0 switches the limit off. Memory
// stays bounded: addresses whose events have all aged out are dropped.
class AddressRateLimit {
public:
    AddressRateLimit(int limit, int64_t windowMs, std::function<int64_t()> now = {});

    // True when the address has used its limit up.
    bool Exhausted(const std::string& address);
    // Counts one event of the address.
    void Note(const std::string& address);
    // Exhausted, else Note: for events counted whether they succeed or not.
    bool Take(const std::string& address);

private:
    void Prune(std::deque<int64_t>& events, int64_t now) const;

    int m_limit;
    int64_t m_windowMs;
    std::function<int64_t()> m_now;
    std::mutex m_lock;
    std::map<std::string, std::deque<int64_t>> m_events;
};

}  // namespace service
