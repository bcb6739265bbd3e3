#pragma once
#include <cstdint>
#include <string>

// The one seam between NAT discovery and the sockets that need it: the SIP
// transport, the media session and the engine's path choice call through
// it. The process's real one is UlmoNatAccess() (natdiscovery/access, over
// gUlmo); tests supply fixed answers. Every call may come from any thread;
// an implementation is thread-safe.
class CNatAccess {
public:
    virtual ~CNatAccess() = default;
    // 0 and the chosen local address; otherwise nonzero (none chosen yet)
    // and ip empty.
    virtual int GetMyLocalIP(std::string& ip) = 0;
    // Waits up to ms for the NAT type; true with the type (NATTYPE values)
    // and the mapped address of the detection socket.
    virtual bool QueryNATType(int& type, std::string& mappedIp, uint32_t ms) = 0;
    // The reason of the last failed detection (NATERROR values).
    virtual int LastError() = 0;
    // Registers a bound UDP socket for mapping; true with its slot.
    virtual bool Register(int socket, int& slot) = 0;
    // Waits up to ms for the public address of the socket in slot.
    virtual bool QueryMappedAddr(int slot, std::string& ip, uint16_t& port, uint32_t ms) = 0;
    virtual bool Unregister(int slot) = 0;
    // True when name (an address or host name) is one of the listed STUN
    // servers, so a datagram from it is a STUN answer and not a peer's.
    virtual bool IsASTUNServer(const std::string& name) = 0;
    // Names the STUN server the type detection uses; false when refused.
    // A seam without detection of its own takes any name.
    virtual bool SetSTUNServer(const std::string&) { return true; }
};
