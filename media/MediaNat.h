#pragma once
#include <cstdint>
#include <string>

// What the media thread asks of NAT discovery. The call engine passes an
// adapter over its NAT discovery object; tests pass their own or none.
class CMediaNat {
public:
    virtual ~CMediaNat() = default;
    // 0 and the chosen local address; nonzero while none is known yet.
    virtual int GetMyLocalIP(std::string& ip) = 0;
    virtual bool NatRegister(int socket, int& slot) = 0;
    virtual bool NatQueryMappedAddr(int slot, std::string& ip, uint16_t& port,
                                    uint32_t timeoutMs) = 0;
    virtual bool NatUnregister(int slot) = 0;
    // True when the sender address names one of the listed STUN servers.
    virtual bool NatIsASTUNServer(const std::string& address) = 0;
};
