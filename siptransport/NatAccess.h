#pragma once
#include <cstdint>
#include <string>

// The NAT discovery calls the SIP and media sockets use. The process's real
// one goes to gUlmo; a test may supply fixed answers.
class CNatAccess {
public:
    virtual ~CNatAccess() = default;
    // 0 and the chosen address; otherwise nonzero and ip empty.
    virtual int GetMyLocalIP(std::string& ip) = 0;
    virtual bool QueryNATType(int& type, std::string& mappedIp, uint32_t ms) = 0;
    virtual int LastError() = 0;
    virtual bool Register(int socket, int& slot) = 0;
    virtual bool QueryMappedAddr(int slot, std::string& ip, uint16_t& port, uint32_t ms) = 0;
    virtual bool Unregister(int slot) = 0;
    virtual bool IsASTUNServer(const std::string& name) = 0;
};

// The NAT discovery library of this process.
CNatAccess& UlmoNatAccess();

