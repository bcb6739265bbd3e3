#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Event.h"

inline constexpr int NAT_SLOT_COUNT = 10;
inline constexpr int NAT_MAX_PEERS = 50;

// One registered socket.
struct NatSlot {
    enum { REGISTERED = 0, REQUESTED = 1, MAPPED = 4, MAPPED_WITH_PEERS = 5 };
    struct Peer {
        std::string ip;  // up to 99 characters
        uint16_t port = 0;
    };
    int inUse = 0;
    int socket = -1;
    int state = REGISTERED;
    std::string mappedIp;
    uint16_t mappedPort = 0;
    std::shared_ptr<CManualResetEvent> event;  // set when a requested mapping is done
    int error = 0;
    uint32_t lastTime = 0;
    std::vector<Peer> peers;
};

// What the mapping thread needs of a slot, copied out under the lock.
struct NatSlotWork {
    int index = 0;
    int socket = -1;
    int state = 0;
    bool resultWaiting = false;  // a finished request nobody collected yet
    uint32_t lastTime = 0;       // tick of the mapping or the last keep-alive
    std::vector<NatSlot::Peer> peers;
};

// The ten slots behind one lock, held only for short copies. Results are
// ERRORTYPE values (0 success).
class CNatSlotTable {
public:
    CNatSlotTable();

    int Register(int socket, int& slot);
    int Unregister(int slot);
    int Associate(int slot, const std::string& ip, uint16_t port);
    int Deassociate(int slot, const std::string& ip, uint16_t port);

    // Starts a mapping request unless one is pending; gives the event to wait
    // on. 0, 12, or 16 (already pending, wait on the same event).
    int RequestMapping(int slot, std::shared_ptr<CManualResetEvent>& event);
    // After the event was set: 0 with the address, 19, or 14 when the request
    // is no longer this one.
    int CollectMapping(int slot, const std::shared_ptr<CManualResetEvent>& event, std::string& ip,
                       uint16_t& port);

    // The mapping thread's view.
    std::vector<NatSlotWork> Snapshot() const;
    void CompleteMapping(int slot, int socket, bool ok, const std::string& ip, uint16_t port,
                         uint32_t now);
    // True when the keep-alive of slot is due (and marks it sent at now).
    bool TakeKeepAliveDue(int slot, uint32_t now, uint32_t intervalMs);

    // For tests.
    NatSlot Copy(int slot) const;

private:
    static bool ValidIndex(int slot) { return slot >= 0 && slot < NAT_SLOT_COUNT; }
    mutable std::mutex m_lock;
    std::vector<NatSlot> m_slots;
};
