#pragma once
#include <vector>

#include "natdiscovery/detection/NatEngineConfig.h"
#include "natdiscovery/detection/NatSlotTable.h"
#include "natdiscovery/detection/StunServerList.h"
#include "platform/WorkerThread.h"

// Maps registered sockets to their public address on request and keeps the
// mappings open: every 10 s a keep-alive to the first STUN server and three
// to each associated peer. Between them it sleeps; a request wakes it.
class CStunBindThread : public CWorkerThread {
public:
    CStunBindThread(const NatEngineConfig& config, CStunServerList& servers, CNatSlotTable& slots);
    ~CStunBindThread() override;

    static constexpr uint32_t kKeepAliveMs = 10000;

    // How long the thread may sleep at now: 0 when a mapping is asked for,
    // else until the first keep-alive falls due; kInfinite with nothing to
    // keep alive.
    static uint32_t NextDueInMs(const std::vector<NatSlotWork>& slots, uint32_t now);

protected:
    void Run() override;

private:
    void MapSlot(const NatSlotWork& work);
    void KeepAlive(const NatSlotWork& work);

    const NatEngineConfig& m_config;
    CStunServerList& m_servers;
    CNatSlotTable& m_slots;
};
