// The Ulmo shared library. Its exported interface is Ulmo.h.
#include <Ulmo.h>

#include "natdiscovery/startup/UlmoParts.h"
#include "platform/DeploymentSettings.h"

// The process-wide instance. It is built during static initialization, so static objects in other
// source files must not rely on it in their constructors.
CUlmo gUlmo;

CUlmo::CUlmo() : m_parts(std::make_unique<CUlmoParts>()) {}

// Defined here because deleting the parts needs the complete CUlmoParts type.
CUlmo::~CUlmo() = default;

// Refuses a second start while the monitor runs, leaving its parameter and servers untouched. Both
// are set before the monitor starts, so they are in place when it begins work.
bool CUlmo::Start(void* p) {
    if (m_parts->monitor.IsRunning()) return false;
    m_parts->startParam = p;
    m_parts->engine.SetBuiltInServers(deployment::Get(deployment::kStunPrimary),
                                      deployment::Get(deployment::kStunSecondary));
    return m_parts->monitor.Start() == 0;
}

bool CUlmo::Stop(uint32_t ms) { return m_parts->monitor.Stop(ms) == 0; }

int CUlmo::GetMyLocalIP(std::string& ip) { return m_parts->localIp.GetMyLocalIP(ip); }

bool CUlmo::ResetServerPostion(SERVERTYPE type) { return m_parts->lookup.ResetPosition(type); }

// No length is passed, so the caller's buffer must be large enough for whatever the lookup writes.
bool CUlmo::GetNextServer(char* buf) { return m_parts->lookup.GetNext(buf); }

bool CUlmo::NatSetSTUNServer(const char* name) { return m_parts->engine.NatSetSTUNServer(name); }

bool CUlmo::NatIsASTUNServer(const char* name) { return m_parts->engine.NatIsASTUNServer(name); }

bool CUlmo::NatIsValidSTUNDatagram(const char* fromIp, const char* data, int len) {
    return m_parts->engine.NatIsValidSTUNDatagram(fromIp, data, len);
}

// The type is left unchanged on failure. A non-null mappedIp must have room for 100 bytes even for
// a short address, because the engine pads the rest with zeros.
bool CUlmo::NatQueryNATType(NATTYPE& type, char* mappedIp, uint32_t ms) {
    int value = NAT_UNKNOWN;
    if (!m_parts->engine.NatQueryNATType(value, mappedIp, ms)) return false;
    type = static_cast<NATTYPE>(value);
    return true;
}

bool CUlmo::NatRegister(int s, int& slot) { return m_parts->engine.NatRegister(s, slot); }

// The same 100-byte rule holds for ip; port is written only on success.
bool CUlmo::NatQueryMappedAddr(int slot, char* ip, uint16_t& port, uint32_t ms) {
    return m_parts->engine.NatQueryMappedAddr(slot, ip, port, ms);
}

bool CUlmo::NatUnregister(int slot) { return m_parts->engine.NatUnregister(slot); }

bool CUlmo::NatAssociate(int slot, const char* ip, uint16_t port) {
    return m_parts->engine.NatAssociate(slot, ip, port);
}

bool CUlmo::NatDeassociate(int slot, const char* ip, uint16_t port) {
    return m_parts->engine.NatDeassociate(slot, ip, port);
}

ERRORTYPE CUlmo::NatGetLastError() {
    return static_cast<ERRORTYPE>(m_parts->engine.NatGetLastError());
}

bool CUlmo::NatInitialize() { return m_parts->engine.NatInitialize(); }
