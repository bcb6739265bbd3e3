/*
 * Holds the registered sockets and passes each mapping request from the caller that waits to the
 * thread that runs the query. RequestMapping puts a slot in REQUESTED with a new event,
 * CompleteMapping stores the outcome and sets that event, and CollectMapping then moves the slot
 * on. The public methods take the same non-recursive lock, so one must not call another. Work
 * copied out by Snapshot can be stale when its result returns, so the calls that bring results
 * back check the slot again.
 */
#include "natdiscovery/detection/NatSlotTable.h"

#include "platform/Tick.h"

CNatSlotTable::CNatSlotTable() : m_slots(NAT_SLOT_COUNT) {}

int CNatSlotTable::Register(int socket, int& slot) {
    std::lock_guard g(m_lock);
    for (const NatSlot& s : m_slots) {
        if (s.inUse && s.socket == socket) return 10;
    }
    // Searches from the top: in an empty table the first socket gets slot 9, the next slot 8.
    for (int i = NAT_SLOT_COUNT - 1; i >= 0; --i) {
        if (!m_slots[i].inUse) {
            m_slots[i] = NatSlot{};
            m_slots[i].inUse = 1;
            m_slots[i].socket = socket;
            slot = i;
            return 0;
        }
    }
    return 11;
}

int CNatSlotTable::Unregister(int slot) {
    std::lock_guard g(m_lock);
    if (!ValidIndex(slot) || !m_slots[slot].inUse) return 12;
    // This must come before the slot is wiped, which drops the table's reference to the event. The
    // waiter holds its own reference, wakes and gets 12 from CollectMapping.
    if (m_slots[slot].event) m_slots[slot].event->Set();  // release a waiter
    m_slots[slot] = NatSlot{};
    return 0;
}

int CNatSlotTable::Associate(int slot, const std::string& ip, uint16_t port) {
    std::lock_guard g(m_lock);
    if (!ValidIndex(slot) || !m_slots[slot].inUse) return 12;
    NatSlot& s = m_slots[slot];
    if (s.state != NatSlot::MAPPED && s.state != NatSlot::MAPPED_WITH_PEERS) return 14;
    if (s.peers.size() >= NAT_MAX_PEERS) return 11;
    s.peers.push_back({ip.substr(0, 99), port});
    s.state = NatSlot::MAPPED_WITH_PEERS;
    return 0;
}

int CNatSlotTable::Deassociate(int slot, const std::string& ip, uint16_t port) {
    std::lock_guard g(m_lock);
    if (!ValidIndex(slot) || !m_slots[slot].inUse) return 12;
    NatSlot& s = m_slots[slot];
    if (s.state != NatSlot::MAPPED_WITH_PEERS) return 18;
    for (size_t i = 0; i < s.peers.size(); ++i) {
        if (s.peers[i].ip == ip && s.peers[i].port == port) {
            // Order is not kept: removing A from A, B, C leaves C, B.
            s.peers[i] = s.peers.back();  // the last peer takes its place
            s.peers.pop_back();
            if (s.peers.empty()) s.state = NatSlot::MAPPED;
            return 0;
        }
    }
    return 12;
}

int CNatSlotTable::RequestMapping(int slot, std::shared_ptr<CManualResetEvent>& event) {
    std::lock_guard g(m_lock);
    if (!ValidIndex(slot) || !m_slots[slot].inUse) return 12;
    NatSlot& s = m_slots[slot];
    // A finished request still counts as pending until it is collected, because only
    // CollectMapping takes a live slot out of REQUESTED.
    if (s.state == NatSlot::REQUESTED && s.event) {
        event = s.event;
        return 16;
    }
    s.state = NatSlot::REQUESTED;
    // A new event for each request, not a reset of the old one, lets CollectMapping tell a late
    // waiter of an earlier request from the current one.
    s.event = std::make_shared<CManualResetEvent>(false);
    s.error = 0;
    event = s.event;
    return 0;
}

int CNatSlotTable::CollectMapping(int slot, const std::shared_ptr<CManualResetEvent>& event,
                                  std::string& ip, uint16_t& port) {
    std::lock_guard g(m_lock);
    if (!ValidIndex(slot) || !m_slots[slot].inUse) return 12;
    NatSlot& s = m_slots[slot];
    // When two callers share one event, the first to collect changes the state and the second gets
    // 14.
    if (s.state != NatSlot::REQUESTED || s.event != event) return 14;
    s.event.reset();
    if (s.error != 0) {
        s.state = NatSlot::REGISTERED;
        return 19;
    }
    ip = s.mappedIp;
    port = s.mappedPort;
    // Peers associated before a fresh mapping stay associated.
    s.state = s.peers.empty() ? NatSlot::MAPPED : NatSlot::MAPPED_WITH_PEERS;
    return 0;
}

std::vector<NatSlotWork> CNatSlotTable::Snapshot() const {
    std::lock_guard g(m_lock);
    std::vector<NatSlotWork> work;
    for (int i = 0; i < NAT_SLOT_COUNT; ++i) {
        const NatSlot& s = m_slots[i];
        if (!s.inUse) continue;
        work.push_back({i, s.socket, s.state, s.event && s.event->IsSet(), s.lastTime, s.peers});
    }
    return work;
}

void CNatSlotTable::CompleteMapping(int slot, int socket, bool ok, const std::string& ip,
                                    uint16_t port, uint32_t now) {
    std::lock_guard g(m_lock);
    if (!ValidIndex(slot)) return;
    NatSlot& s = m_slots[slot];
    // The slot may have been freed or reused while the query ran.
    if (!s.inUse || s.socket != socket || s.state != NatSlot::REQUESTED || !s.event) return;
    if (ok) {
        s.mappedIp = ip;
        s.mappedPort = port;
        s.lastTime = now;
        s.error = 0;
    } else {
        s.error = 19;
    }
    // Set last, so a woken caller finds the address or the error already stored.
    s.event->Set();
}

bool CNatSlotTable::TakeKeepAliveDue(int slot, uint32_t now, uint32_t intervalMs) {
    std::lock_guard g(m_lock);
    if (!ValidIndex(slot)) return false;
    NatSlot& s = m_slots[slot];
    if (!s.inUse || (s.state != NatSlot::MAPPED && s.state != NatSlot::MAPPED_WITH_PEERS))
        return false;
    // The limit itself is not yet due: with an interval of 10000, 10000 ms elapsed gives false and
    // 10001 gives true.
    if (TickElapsed(s.lastTime, now) <= intervalMs) return false;
    s.lastTime = now;
    return true;
}

NatSlot CNatSlotTable::Copy(int slot) const {
    std::lock_guard g(m_lock);
    return ValidIndex(slot) ? m_slots[slot] : NatSlot{};
}
