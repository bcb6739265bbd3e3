#include "natdiscovery/startup/UlmoMonitorThread.h"

#include <Ulmo.h>

CUlmoMonitorThread::CUlmoMonitorThread(CNatEngine& engine, CLookupServerList& lookup,
                                       CLocalIPThread& localIp)
    : m_engine(engine), m_lookup(lookup), m_localIp(localIp) {
    // The two events the monitor waits for between its passes.
    m_lookup.SetOnFetched([this] { Wake(); });
    m_engine.SetResultListener([this] { Wake(); });
}

CUlmoMonitorThread::~CUlmoMonitorThread() { Stop(60000); }

void CUlmoMonitorThread::Step() {
    if (!m_lookup.IsFetched()) {
        m_lookup.WantFetch();
    } else if (!m_fed) {
        // Newest first, each put at the front: the engine ends up with the
        // reply's order.
        bool all = true;
        for (const std::string& name : m_lookup.Names(SERVER_STUN)) {
            all = m_engine.NatSetSTUNServer(name.c_str()) && all;
        }
        if (all) {
            m_fed = true;
            m_lookup.Stop(1000);
        }
    }
    if (!m_fed) return;
    if (!m_initialized) {
        m_initialized =
            m_engine.NatInitialize() || m_engine.State() == CNatEngine::STATE_INITIALIZED;
    } else if (!m_typeKnown) {
        int type = NAT_UNKNOWN;
        if (m_engine.NatQueryNATType(type, nullptr, 0) && type != NAT_UNKNOWN) {
            m_typeKnown = true;
            m_engine.StopDetection(5000);
        }
    }
}

uint32_t CUlmoMonitorThread::NextPassMs() const {
    // A pass changes nothing while the lists are still being fetched or the
    // detection has not published, so the monitor sleeps until the lookup
    // thread or the detection wakes it; and once the type is known it has
    // nothing left to do but stop.
    if (m_typeKnown) return CManualResetEvent::kInfinite;
    if (!m_fed && !m_lookup.IsFetched()) return CManualResetEvent::kInfinite;
    if (m_initialized) return CManualResetEvent::kInfinite;
    return kPassMs;
}

void CUlmoMonitorThread::Run() {
    m_fed = m_initialized = m_typeKnown = false;
    m_localIp.Start();
    m_lookup.Start();
    while (ShouldStop() == 0) {
        Step();
        if (WaitForWork(NextPassMs())) break;
    }
    m_engine.StopDetection(5000);
    m_engine.StopMapping(5000);
    m_lookup.Stop(1000);
}
