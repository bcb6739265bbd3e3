/*
 * Keeps the times of recent events per address and compares their number with the limit. Exhausted
 * only asks, Note records, and both first drop what has left the window.
 */
#include "service/AddressRateLimit.h"

#include <chrono>

namespace service {
namespace {
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
constexpr size_t kPruneAbove = 4096;  // addresses held before a sweep
}  // namespace

AddressRateLimit::AddressRateLimit(int limit, int64_t windowMs, std::function<int64_t()> now)
    : m_limit(limit), m_windowMs(windowMs), m_now(now ? std::move(now) : SteadyMs) {}

// Events are in time order, so the first young one ends the loop. With a window of 1000, an event
// at 5000 still counts at 5999 and is gone at 6000.
void AddressRateLimit::Prune(std::deque<int64_t>& events, int64_t now) const {
    while (!events.empty() && now - events.front() >= m_windowMs) events.pop_front();
}

bool AddressRateLimit::Exhausted(const std::string& address) {
    if (m_limit <= 0) return false;
    std::lock_guard g(m_lock);
    auto it = m_events.find(address);
    if (it == m_events.end()) return false;
    Prune(it->second, m_now());
    return it->second.size() >= static_cast<size_t>(m_limit);
}

void AddressRateLimit::Note(const std::string& address) {
    if (m_limit <= 0) return;
    std::lock_guard g(m_lock);
    const int64_t now = m_now();
    // The sweep comes before the reference below is taken, because it may erase this very address.
    if (m_events.size() > kPruneAbove) {
        for (auto it = m_events.begin(); it != m_events.end();) {
            Prune(it->second, now);
            it = it->second.empty() ? m_events.erase(it) : std::next(it);
        }
    }
    auto& events = m_events[address];
    Prune(events, now);
    // Keeping the newest m_limit times is enough to tell that the limit is reached.
    events.push_back(now);
    while (events.size() > static_cast<size_t>(m_limit)) events.pop_front();
}

// A refused event is not noted, so retries do not prolong the wait.
bool AddressRateLimit::Take(const std::string& address) {
    if (Exhausted(address)) return false;
    Note(address);
    return true;
}

}  // namespace service
