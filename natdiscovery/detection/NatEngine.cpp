/*
 * Answers NAT queries for callers on other threads while two workers do the network side: one
 * detects the NAT type, the other obtains and refreshes the public addresses of registered
 * sockets. NatInitialize must start both before sockets can be registered. After that a caller
 * registers a socket, asks for its mapped address and later unregisters it, each step needing a
 * usable NAT type. Both workers share the server list, and the slot table carries requests and
 * results between callers and the binding worker. Failures return false and leave their code in
 * m_lastError.
 */
#include "natdiscovery/detection/NatEngine.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

#include "natdiscovery/stun/StunCodec.h"
#include "platform/Thread.h"
#include "platform/Tick.h"

// Built from m_config, since config has been moved from; the configuration, servers and slots must
// therefore be declared ahead of the workers.
CNatEngine::CNatEngine(NatEngineConfig config)
    : m_config(std::move(config)),
      m_detect(m_config, m_servers),
      m_bind(m_config, m_servers, m_slots) {}

CNatEngine::~CNatEngine() {
    // Set before the workers stop, so a caller still waiting for initialization leaves its loop.
    // The two stops are given 5 s each.
    m_state = STATE_DESTROYING;
    m_detect.Stop(5000);
    m_bind.Stop(5000);
}

// Returns false so that callers can record and return in one statement. There is one code per
// engine, not per thread, so a later call from another thread replaces it.
bool CNatEngine::Fail(int error) {
    m_lastError = error;
    return false;
}

bool CNatEngine::NatInitialize() {
    const int state = m_state;
    // States double as error codes: apart from the already initialized case, which reports 4, the
    // state's own value is returned.
    if (state != STATE_CREATED) return Fail(state == STATE_INITIALIZED ? 4 : state);
    // The event must exist before the detection worker can signal it or a caller can wait on it.
    m_detect.CreateResultEvent();
    if (m_detect.Start() != 0) return Fail(3);
    if (m_bind.Start() != 0) {
        // Undoes the first start. The state stays STATE_CREATED, so NatInitialize may be called
        // again.
        m_detect.Stop(5000);
        return Fail(3);
    }
    m_state = STATE_INITIALIZED;
    m_lastError = 0;
    return true;
}

bool CNatEngine::NatSetSTUNServer(const char* name) {
    if (!name) return Fail(1);
    m_servers.AddToFront(name);
    m_lastError = 0;
    return true;
}

bool CNatEngine::NatIsASTUNServer(const char* name) const {
    if (!name) return false;
    while (*name == ' ' || *name == '\t') ++name;
    if (!*name) return false;
    // Text beginning with a digit is compared as an address, without a name lookup. Other names go
    // to the resolver, which can block and has no time limit here.
    if (*name >= '0' && *name <= '9') return m_servers.Contains(CStunServerList::Normalize(name));
    addrinfo hints{};
    // Restricting results to IPv4 is what makes the sockaddr_in cast below valid.
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &result) != 0) return false;
    bool found = false;
    for (addrinfo* a = result; a && !found; a = a->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text,
                  sizeof text);
        found = m_servers.Contains(text);
    }
    freeaddrinfo(result);
    return found;
}

bool CNatEngine::NatIsValidSTUNDatagram(const char* fromIp, const char* data, int len) {
    // The length is tested for negatives before the cast, where -1 would turn into a huge size.
    if (!fromIp || !data || len < 0 || !m_servers.Contains(CStunServerList::Normalize(fromIp)) ||
        !CheckStunDatagram(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(len))) {
        return Fail(1);
    }
    m_lastError = 0;
    return true;
}

// Returns what is left of the allowance. With 250 ms it sleeps 100, 100 and 50; if initialization
// is seen after the second sleep, 50 is returned. Only requested sleep time is counted, not time
// measured.
uint32_t CNatEngine::WaitForInitialized(uint32_t ms) {
    while (m_state == STATE_CREATED && ms > 0) {
        const uint32_t step = ms < 100 ? ms : 100;
        Sleep(step);
        ms -= step;
    }
    return ms;
}

bool CNatEngine::NatQueryNATType(int& type, char* mappedIp, uint32_t ms) {
    ms = WaitForInitialized(ms);
    if (m_state == STATE_DESTROYING) return Fail(5);
    const NatTypeAnswer answer = m_detect.WaitForResult(ms);
    if (answer.error != 0) return Fail(answer.error);
    type = answer.type;
    if (mappedIp) {
        std::strncpy(mappedIp, answer.mappedIp.c_str(), 99);
        mappedIp[99] = 0;
    }
    m_lastError = 0;
    return true;
}

// Zero means that mapping can work, which holds for types 0 to 3. A detection error is passed on
// as it is, type 6 gives 7, and other values, such as 4, 5 or a negative one, give 8.
int CNatEngine::CheckNatTypeUsable(uint32_t ms) {
    const NatTypeAnswer answer = m_detect.WaitForResult(ms);
    if (answer.error != 0) return answer.error;
    if (answer.type == 6) return 7;
    if (answer.type >= 4 || answer.type < 0) return 8;
    return 0;
}

bool CNatEngine::NatRegister(int socket, int& slot) {
    const int state = m_state;
    if (state != STATE_INITIALIZED) return Fail(state);
    // A zero wait: registration does not sit out a running detection, so callers query the type
    // first.
    if (const int e = CheckNatTypeUsable(0)) return Fail(e);
    if (const int e = m_slots.Register(socket, slot)) return Fail(e);
    m_lastError = 0;
    return true;
}

bool CNatEngine::NatQueryMappedAddr(int slot, char* ip, uint16_t& port, uint32_t ms) {
    ms = WaitForInitialized(ms);
    const int state = m_state;
    if (state != STATE_INITIALIZED) return Fail(state);
    // The NAT-type lookup counts against the time too, so the call never
    // blocks longer than it was given (the type is known in practice, as
    // registering needed it).
    const uint32_t lookupStart = GetTickCount();
    if (const int e = CheckNatTypeUsable(ms)) return Fail(e);
    const uint32_t lookupTook = TickElapsed(lookupStart, GetTickCount());
    // Clamped because the subtraction is unsigned. With 200 ms left and a lookup of 50, 150 remain
    // for the mapping; a lookup of 210 leaves 0, not a wrapped value.
    ms = lookupTook < ms ? ms - lookupTook : 0;
    // Shared ownership keeps the event alive during the wait even if the slot drops it meanwhile.
    std::shared_ptr<CManualResetEvent> event;
    const int request = m_slots.RequestMapping(slot, event);
    // Only result 0 wakes the worker. Result 16 goes on to wait on the event without another
    // wake-up, and other results are errors.
    if (request == 0) m_bind.Wake();
    if (request != 0 && request != 16) return Fail(request);
    if (!event) return Fail(1);
    if (!event->Wait(ms)) return Fail(13);  // the request stays pending
    std::string mappedIp;
    uint16_t mappedPort = 0;
    if (const int e = m_slots.CollectMapping(slot, event, mappedIp, mappedPort)) return Fail(e);
    m_bind.Wake();  // its keep-alive schedule starts now
    if (ip) {
        std::strncpy(ip, mappedIp.c_str(), 99);
        ip[99] = 0;
    }
    port = mappedPort;
    m_lastError = 0;
    return true;
}

bool CNatEngine::NatUnregister(int slot) {
    const int state = m_state;
    if (state != STATE_INITIALIZED) return Fail(state);
    // On failure the slot table has not been touched, so the slot remains registered.
    if (const int e = CheckNatTypeUsable(10)) return Fail(e);
    if (const int e = m_slots.Unregister(slot)) return Fail(e);
    m_lastError = 0;
    return true;
}

bool CNatEngine::NatAssociate(int slot, const char* ip, uint16_t port) {
    const int state = m_state;
    if (state != STATE_INITIALIZED) return Fail(state);
    if (const int e = CheckNatTypeUsable(10)) return Fail(e);
    // Checked after state and NAT type, so a null address reports 1 only when the engine is
    // otherwise ready.
    if (!ip) return Fail(1);
    if (const int e = m_slots.Associate(slot, ip, port)) return Fail(e);
    m_lastError = 0;
    return true;
}

bool CNatEngine::NatDeassociate(int slot, const char* ip, uint16_t port) {
    const int state = m_state;
    if (state != STATE_INITIALIZED) return Fail(state);
    if (const int e = CheckNatTypeUsable(10)) return Fail(e);
    if (!ip) return Fail(1);
    if (const int e = m_slots.Deassociate(slot, ip, port)) return Fail(e);
    m_lastError = 0;
    return true;
}
