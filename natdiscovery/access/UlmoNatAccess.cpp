/*
 * Adapts gUlmo's character buffers and enum types to the strings and integers of the NAT seam,
 * keeping no state of its own and leaving the caller's outputs unchanged when a query fails.
 */
#include "natdiscovery/access/UlmoNatAccess.h"

#include <Ulmo.h>

namespace {
class CUlmoNatAccess : public CNatAccess {
public:
    int GetMyLocalIP(std::string& ip) override { return gUlmo.GetMyLocalIP(ip); }
    bool QueryNATType(int& type, std::string& mappedIp, uint32_t ms) override {
        NATTYPE t = NAT_UNKNOWN;
        // The engine fills exactly 100 bytes, padding included, so this buffer must not be made
        // smaller.
        char ip[100] = {};
        if (!gUlmo.NatQueryNATType(t, ip, ms)) return false;
        type = static_cast<int>(t);
        mappedIp = ip;
        return true;
    }
    int LastError() override { return static_cast<int>(gUlmo.NatGetLastError()); }
    bool Register(int socket, int& slot) override { return gUlmo.NatRegister(socket, slot); }
    bool QueryMappedAddr(int slot, std::string& ip, uint16_t& port, uint32_t ms) override {
        char text[100] = {};
        if (!gUlmo.NatQueryMappedAddr(slot, text, port, ms)) return false;
        ip = text;
        return true;
    }
    bool Unregister(int slot) override { return gUlmo.NatUnregister(slot); }
    bool IsASTUNServer(const std::string& name) override {
        return gUlmo.NatIsASTUNServer(name.c_str());
    }
    bool SetSTUNServer(const std::string& name) override {
        return gUlmo.NatSetSTUNServer(name.c_str());
    }
};
}  // namespace

// Built on the first call, which the language makes safe across threads; callers share the one
// object and must not delete it.
CNatAccess& UlmoNatAccess() {
    static CUlmoNatAccess access;
    return access;
}
