/*
 * Serves the slot table from one thread: each pass takes a snapshot, queries the public address
 * for requested slots, sends keep-alives for mapped ones, then sleeps until something is due. The
 * network calls work on copies without the table's lock, so callers are not held up by a slow
 * server. Outcomes go back through table methods that check the slot again.
 */
#include "natdiscovery/detection/StunBindThread.h"

#include "natdiscovery/stun/StunTransport.h"
#include "platform/DebugOutput.h"
#include "platform/Tick.h"

CStunBindThread::CStunBindThread(const NatEngineConfig& config, CStunServerList& servers,
                                 CNatSlotTable& slots)
    : m_config(config), m_servers(servers), m_slots(slots) {}

// Run uses this class's members, so the thread is stopped here, while they still exist.
CStunBindThread::~CStunBindThread() { Stop(5000); }

void CStunBindThread::MapSlot(const NatSlotWork& work) {
    if (work.socket < 0) {
        // Reporting a failure wakes the waiting caller with 19 instead of letting its time run
        // out.
        m_slots.CompleteMapping(work.index, work.socket, false, "", 0, GetTickCount());
        return;
    }
    const std::string name = m_servers.FirstOr(m_config.primary);
    StunAddr server;
    std::string serverText = name;
    if (ResolveStunServer(name.c_str(), server)) {
        char dotted[32];
        FormatIPv4(server.addr, dotted, sizeof dotted);
        // Later queries and keep-alives then start from the numeric address. If the name does not
        // resolve, the query below is still tried with the name itself.
        m_servers.AddToFront(dotted);
        // Keep the port the name gave.
        serverText = std::string(dotted) + ":" + std::to_string(server.port);
    }
    StunAddr mapped;
    // The query goes out on the registered socket itself, since a NAT mapping belongs to the local
    // port that sent the datagram.
    const bool ok = QueryMappedAddress(work.socket, serverText.c_str(), mapped);
    char ip[32] = {};
    if (ok) FormatIPv4(mapped.addr, ip, sizeof ip);
    m_slots.CompleteMapping(work.index, work.socket, ok, ip, mapped.port, GetTickCount());
}

void CStunBindThread::KeepAlive(const NatSlotWork& work) {
    if (!m_slots.TakeKeepAliveDue(work.index, GetTickCount(), kKeepAliveMs)) return;
    if (work.socket < 0) return;
    SendServerKeepAlive(work.socket, m_servers.FirstOr(m_config.primary).c_str());
    for (const NatSlot::Peer& peer : work.peers)
        SendPeerKeepAlive(work.socket, peer.ip.c_str(), peer.port);
}

uint32_t CStunBindThread::NextDueInMs(const std::vector<NatSlotWork>& slots, uint32_t now) {
    uint32_t wait = CManualResetEvent::kInfinite;
    for (const NatSlotWork& work : slots) {
        uint32_t due = CManualResetEvent::kInfinite;
        // A finished request that waits for its caller adds no due time; counting it as 0 would
        // keep the thread spinning.
        if (work.state == NatSlot::REQUESTED && !work.resultWaiting) {
            due = 0;
        } else if (work.state == NatSlot::MAPPED || work.state == NatSlot::MAPPED_WITH_PEERS) {
            // A keep-alive is due once more than kKeepAliveMs have passed.
            const uint32_t elapsed = TickElapsed(work.lastTime, now);
            // The extra 1 matches the strict comparison in TakeKeepAliveDue: 4000 ms elapsed gives
            // 6001, 10000 gives 1 and 10001 gives 0.
            due = elapsed > kKeepAliveMs ? 0 : kKeepAliveMs - elapsed + 1;
        }
        if (due < wait) wait = due;
    }
    return wait;
}

void CStunBindThread::Run() {
    int stop = 0;
    while ((stop = ShouldStop()) == 0) {
        for (const NatSlotWork& work : m_slots.Snapshot()) {
            if (ShouldStop() != 0) break;
            if (work.state == NatSlot::REQUESTED && !work.resultWaiting) {
                MapSlot(work);
            } else if (work.state == NatSlot::MAPPED || work.state == NatSlot::MAPPED_WITH_PEERS) {
                KeepAlive(work);
            }
        }
        // Sleep until the next keep-alive is due or a request wakes the
        // thread; with no slot mapped, until a request.
        const uint32_t wait = NextDueInMs(m_slots.Snapshot(), GetTickCount());
        // The wait comes from a second snapshot because the pass has just changed states and
        // keep-alive times.
        WaitForWork(wait);
    }
    if (stop > 0) {
        DebugPrintf("STUNBind Thread 0x%lx exit with no error\n",
                    static_cast<unsigned long>(GetCurrentThreadId()));
    } else {
        DebugPrintf("STUNBind Thread 0x%lx exit with error\n",
                    static_cast<unsigned long>(GetCurrentThreadId()));
    }
}
