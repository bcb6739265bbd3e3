#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "natdiscovery/detection/NatEngineConfig.h"
#include "natdiscovery/detection/NatSlotTable.h"
#include "natdiscovery/detection/StunBindThread.h"
#include "natdiscovery/detection/StunDetectThread.h"
#include "natdiscovery/detection/StunServerList.h"

// The NAT engine behind gUlmo's Nat* calls: the STUN server list, the
// detection and mapping threads and the table of registered sockets.
// Results are ERRORTYPE and NATTYPE values as ints; every call that sets
// the last error says so.
class CNatEngine {
public:
    enum { STATE_CREATED = 2, STATE_INITIALIZED = 4, STATE_DESTROYING = 5 };

    explicit CNatEngine(NatEngineConfig config);
    ~CNatEngine();
    CNatEngine(const CNatEngine&) = delete;
    CNatEngine& operator=(const CNatEngine&) = delete;

    bool NatInitialize();
    bool NatSetSTUNServer(const char* name);
    bool NatIsASTUNServer(const char* name) const;
    bool NatIsValidSTUNDatagram(const char* fromIp, const char* data, int len);
    bool NatQueryNATType(int& type, char* mappedIp, uint32_t ms);
    bool NatRegister(int socket, int& slot);
    bool NatQueryMappedAddr(int slot, char* ip, uint16_t& port, uint32_t ms);
    bool NatUnregister(int slot);
    bool NatAssociate(int slot, const char* ip, uint16_t port);
    bool NatDeassociate(int slot, const char* ip, uint16_t port);
    int NatGetLastError() const { return m_lastError; }

    // The built-in STUN names; taken only before initialization.
    void SetBuiltInServers(const std::string& primary, const std::string& secondary) {
        if (m_state != STATE_CREATED) return;
        m_config.primary = primary;
        m_config.secondary = secondary;
    }
    // Called on the detection thread after each published result (a type
    // or a failure); set before NatInitialize.
    void SetResultListener(std::function<void()> listener) {
        m_config.onResult = std::move(listener);
    }
    // For the start-up thread.
    int StopDetection(uint32_t ms) { return m_detect.Stop(ms); }
    int StopMapping(uint32_t ms) { return m_bind.Stop(ms); }
    int State() const { return m_state; }

    // For tests.
    CStunServerList& Servers() { return m_servers; }
    CNatSlotTable& Slots() { return m_slots; }

private:
    bool Fail(int error);
    // Waits in 100 ms steps, while time is left, for initialization; gives
    // the time that is left.
    uint32_t WaitForInitialized(uint32_t ms);
    // The NAT-type precondition of the registration calls: 0 when the type
    // is known and below 4, else the error.
    int CheckNatTypeUsable(uint32_t ms);

    NatEngineConfig m_config;
    std::atomic<int> m_state{STATE_CREATED};
    std::atomic<int> m_lastError{0};
    CStunServerList m_servers;
    CNatSlotTable m_slots;
    CStunDetectThread m_detect;
    CStunBindThread m_bind;
};
