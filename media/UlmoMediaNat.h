#pragma once
#include "media/MediaNat.h"

class CUlmo;

// The media thread's NAT access over a NAT discovery object (gUlmo).
class CUlmoMediaNat : public CMediaNat {
public:
    explicit CUlmoMediaNat(CUlmo& ulmo) : m_ulmo(ulmo) {}
    int GetMyLocalIP(std::string& ip) override;
    bool NatRegister(int socket, int& slot) override;
    bool NatQueryMappedAddr(int slot, std::string& ip, uint16_t& port, uint32_t timeoutMs) override;
    bool NatUnregister(int slot) override;
    bool NatIsASTUNServer(const std::string& address) override;

private:
    CUlmo& m_ulmo;
};
