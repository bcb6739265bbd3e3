#pragma once
#include "natdiscovery/detection/NatEngine.h"
#include "natdiscovery/startup/LocalIPThread.h"
#include "natdiscovery/startup/LookupServerList.h"
#include "platform/WorkerThread.h"

// Brings the library up: starts the local-IP and lookup threads, feeds the
// announced STUN servers to the engine, initializes it and stops the
// detection once a NAT type is known. Stops the other threads as it leaves.
class CUlmoMonitorThread : public CWorkerThread {
public:
    CUlmoMonitorThread(CNatEngine& engine, CLookupServerList& lookup, CLocalIPThread& localIp);
    ~CUlmoMonitorThread() override;

    static constexpr uint32_t kPassMs = 200;

protected:
    void Run() override;

private:
    void Step();
    // How long to sleep after a pass when nothing wakes the thread.
    uint32_t NextPassMs() const;

    CNatEngine& m_engine;
    CLookupServerList& m_lookup;
    CLocalIPThread& m_localIp;
    bool m_fed = false;
    bool m_initialized = false;
    bool m_typeKnown = false;
};
