#pragma once
// NAT discovery answers fixed by a test: a local address, a NAT type and,
// optionally, a public mapping for every registered socket.
#include <atomic>
#include <string>

#include "nataccess/NatAccess.h"
#include "platform/Thread.h"

class CFixedNat : public CNatAccess {
public:
    int GetMyLocalIP(std::string& ip) override {
        ip = localIp;
        return ip.empty() ? 2 : 0;
    }
    bool QueryNATType(int& type, std::string& mapped, uint32_t) override {
        ++typeQueries;
        if (!typeKnown) return false;
        type = natType;
        mapped = mappedIp;
        return true;
    }
    int LastError() override { return lastError; }
    bool Register(int, int& slot) override {
        if (!mapPublic) return false;
        slot = 3;
        return true;
    }
    bool QueryMappedAddr(int, std::string& ip, uint16_t& port, uint32_t) override {
        if (mappingDelayMs) Sleep(mappingDelayMs);  // a STUN server slow to answer
        ip = publicIp;
        port = publicPort;
        return true;
    }
    bool Unregister(int) override {
        ++unregistered;
        return true;
    }
    bool IsASTUNServer(const std::string&) override { return false; }
    bool SetSTUNServer(const std::string& name) override {
        stunServer = name;
        return acceptStunServer;
    }

    std::string localIp = "127.0.0.1";
    std::atomic<bool> typeKnown{true};
    int natType = 0;
    std::string mappedIp;
    int lastError = 9;
    bool mapPublic = false;
    std::string publicIp = "198.51.100.5";
    uint16_t publicPort = 41000;
    uint32_t mappingDelayMs = 0;
    std::atomic<int> typeQueries{0};
    std::string stunServer;
    bool acceptStunServer = true;
    std::atomic<int> unregistered{0};
};

// A port that was free a moment ago (UDP and TCP).
int FreePort();
