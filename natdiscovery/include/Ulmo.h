#pragma once
// The exported interface of the Ulmo library: NAT discovery. One process-wide
// object, gUlmo, finds the NAT type with STUN, the public address of
// registered UDP sockets (kept alive afterwards), the local IP address the
// other libraries use, and the service server lists the lookup server names.
//
// Conventions: bool results are true on success; the NAT calls keep an
// ERRORTYPE for NatGetLastError. No call blocks longer than the time it is
// given; nothing throws out of the library.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Export.h"

#define ULMO_API TOVIRA_EXPORT

enum NATTYPE {
    NAT_OPEN = 0,
    NAT_FULL_CONE = 1,
    NAT_RESTRICTED_CONE = 2,
    NAT_PORT_RESTRICTED = 3,
    NAT_SYMMETRIC = 4,
    NAT_FIREWALL = 5,  // never produced by the detection
    NAT_BLOCKED = 6,   // never produced by the detection
    NAT_UNKNOWN = 7,
};

enum ERRORTYPE {
    NATERR_NONE = 0,
    NATERR_FAILED = 1,
    NATERR_NOT_INITIALIZED = 2,
    NATERR_INIT_FAILED = 3,
    NATERR_ALREADY_INITIALIZED = 4,
    NATERR_SHUTTING_DOWN = 5,
    NATERR_NAT_BLOCKED = 7,
    NATERR_NAT_UNSUPPORTED = 8,
    NATERR_NAT_TYPE_PENDING = 9,
    NATERR_ALREADY_REGISTERED = 10,
    NATERR_TABLE_FULL = 11,
    NATERR_NOT_REGISTERED = 12,
    NATERR_TIMEOUT = 13,
    NATERR_NOT_MAPPED = 14,
    NATERR_MAPPING_BUSY = 16,
    NATERR_NOT_ASSOCIATED = 18,
    NATERR_MAPPING_FAILED = 19,
};

enum SERVERTYPE {
    SERVER_FARLINE = 0,   // dial-out gateway
    SERVER_RPR = 1,       // relay server
    SERVER_SIPPROXY = 2,  // SIP proxy
    SERVER_STUN = 3,      // STUN servers
};

class CUlmoParts;

class ULMO_API CUlmo {
public:
    CUlmo();
    virtual ~CUlmo();
    CUlmo(const CUlmo&) = delete;
    CUlmo& operator=(const CUlmo&) = delete;

    // Start-up and shutdown. Start keeps p (unused) and starts the
    // supervising thread; Stop waits up to ms for it and everything it runs.
    bool Start(void* p);
    bool Stop(uint32_t ms);

    // 0 and the chosen local address; otherwise 1 (not started), 2
    // (searching) or 3 (last attempt failed) and ip emptied.
    int GetMyLocalIP(std::string& ip);

    // The lookup server's lists, newest entry first. Both fail until the
    // lists are fetched. buf receives up to 99 characters and a zero.
    bool ResetServerPostion(SERVERTYPE type);
    bool GetNextServer(char* buf);

    // STUN server list.
    bool NatSetSTUNServer(const char* name);
    bool NatIsASTUNServer(const char* name);
    // True when fromIp is a listed STUN server and data looks like STUN.
    bool NatIsValidSTUNDatagram(const char* fromIp, const char* data, int len);

    // NAT type, waiting up to ms; mappedIp (optional) receives up to 100
    // bytes with the zero.
    bool NatQueryNATType(NATTYPE& type, char* mappedIp, uint32_t ms);

    // Registered sockets (10 slots, index 0..9) and their public address.
    bool NatRegister(int s, int& slot);
    // ip receives up to 100 bytes with the zero.
    bool NatQueryMappedAddr(int slot, char* ip, uint16_t& port, uint32_t ms);
    bool NatUnregister(int slot);
    // Peers that receive keep-alives from a mapped slot (up to 50).
    bool NatAssociate(int slot, const char* ip, uint16_t port);
    bool NatDeassociate(int slot, const char* ip, uint16_t port);

    ERRORTYPE NatGetLastError();

private:
    friend class CUlmoMonitorThread;
    bool NatInitialize();

    std::unique_ptr<CUlmoParts> m_parts;
};

extern ULMO_API CUlmo gUlmo;
