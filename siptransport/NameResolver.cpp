/*
 * Turns the latest requested host into an IPv4 address without blocking the caller. Resolve raises
 * a generation number in the shared State and, for a name, starts a detached thread. That thread
 * publishes its answer only while the generation is still its own, then signals the eventfd.
 * Current reads the result under the same lock.
 */
#include "siptransport/NameResolver.h"

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/Socket.h"

// Shared with the resolving threads, which may outlive the resolver.
struct CNameResolver::State {
    std::mutex lock;
    uint64_t generation = 0;
    Result result = kNone;
    in_addr address{};
    int wakeFd = -1;
    ~State() {
        if (wakeFd >= 0) close(wakeFd);
    }
};

CNameResolver::CNameResolver() : m_state(std::make_shared<State>()) {
    m_state->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

CNameResolver::~CNameResolver() = default;

void CNameResolver::Resolve(const std::string& host) {
    in_addr literal{};
    std::lock_guard guard(m_state->lock);
    const uint64_t generation = ++m_state->generation;
    if (inet_pton(AF_INET, host.c_str(), &literal) == 1) {
        m_state->result = kResolved;
        m_state->address = literal;
        return;
    }
    if (host.empty()) {
        m_state->result = kFailed;
        return;
    }
    m_state->result = kPending;
    // The thread captures the shared state and a copy of the host, not this, so a lookup can
    // finish after the resolver is gone; the last owner closes the descriptor.
    std::thread([state = m_state, host, generation] {
        in_addr address{};
        const bool ok = ResolveIPv4(host, &address);
        std::lock_guard guard(state->lock);
        if (state->generation != generation) return;  // replaced meanwhile
        state->result = ok ? kResolved : kFailed;
        state->address = address;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(state->wakeFd, &one, sizeof one);
    }).detach();
}

CNameResolver::Result CNameResolver::Current(in_addr* address) const {
    std::lock_guard guard(m_state->lock);
    if (m_state->result == kResolved && address) *address = m_state->address;
    return m_state->result;
}

int CNameResolver::WaitHandle() const { return m_state->wakeFd; }

void CNameResolver::Drain() {
    uint64_t value = 0;
    // One read resets the eventfd counter however many answers were added, and being non-blocking
    // it returns at once when there are none.
    [[maybe_unused]] ssize_t n = read(m_state->wakeFd, &value, sizeof value);
}
